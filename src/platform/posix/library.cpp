#include "platform/posix/library.h"

#include <dlfcn.h>

namespace corvendale::platform::posix {

Result<Library> Library::open(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return Library(h);
  }
  return fail(
      Error::system(ErrorKind::other, std::string("load ") + *names.begin() + ": not found"));
}

void* Library::lookup(const char* name) const {
  return dlsym(handle_, name);
}

}  // namespace corvendale::platform::posix
