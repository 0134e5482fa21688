#include "platform/posix/library.h"

#include <dlfcn.h>

namespace corvendale::platform::posix {

result<library> library::open(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return library(h);
  }
  return fail(error::system(sys::other, std::string("load ") + *names.begin() + ": not found"));
}

void* library::lookup(const char* name) const {
  return dlsym(handle_, name);
}

}  // namespace corvendale::platform::posix
