#pragma once

#include <cstring>
#include <initializer_list>
#include <string>

#include "base/error.h"

namespace corvendale::platform::posix {

// A shared library loaded at first use rather than at start-up, so that a run that needs no
// TLS, hash or keyring pays nothing for them. The handle stays open for the process.
class Library {
 public:
  // Loads the first of the names that opens (RTLD_NOW | RTLD_LOCAL). Its error texts and those
  // of function() name the library (and the loader's reason, or the missing function), so that
  // the trace of a run that could not load one says which.
  static Result<Library> open(std::initializer_list<const char*> names);

  // The function of that name, typed as F (a function type).
  template <class F>
  Result<F*> function(const char* name) const {
    void* p = lookup(name);
    if (p == nullptr) {
      return fail(Error::system(ErrorKind::other, "load " + name_ + ": it has no " + name));
    }
    F* f = nullptr;
    std::memcpy(&f, &p, sizeof f);  // object to function pointer, which the ABI allows
    return f;
  }
  // function() into a slot of an API table.
  template <class F>
  Result<void> bind(F*& slot, const char* name) const {
    auto f = function<F>(name);
    if (!f) return fail(f.error());
    slot = *f;
    return {};
  }

 private:
  Library(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void* lookup(const char* name) const;
  void* handle_;
  std::string name_;
};

}  // namespace corvendale::platform::posix
