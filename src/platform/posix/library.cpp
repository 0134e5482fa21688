/*
 * Loads shared libraries with dlopen, trying the names in order, and resolves the symbols that
 * function() and bind() ask for.
 */
#include "platform/posix/library.h"

#include <dlfcn.h>

namespace corvendale::platform::posix {

Result<Library> Library::open(std::initializer_list<const char*> names) {
  std::string reason = "not found";
  for (const char* name : names) {
    if (void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return Library(h, name);
    if (const char* why = dlerror()) reason = why;  // names the file and what is wrong with it
  }
  // The message leads with the first name, while the reason is that of the last failure.
  return fail(
      Error::system(ErrorKind::other, std::string("load ") + *names.begin() + ": " + reason));
}

void* Library::lookup(const char* name) const {
  return dlsym(handle_, name);
}

}  // namespace corvendale::platform::posix
