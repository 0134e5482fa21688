#pragma once

// Shared by the POSIX implementations of the platform seams; not part of any seam.

#include <initializer_list>
#include <string_view>

#include "base/error.h"

namespace corvendale::platform::posix {

// The one translator of errno values: ENOENT and ENOTDIR are ErrorKind::notFound, EEXIST
// ErrorKind::alreadyExists, EACCES and EPERM ErrorKind::permissionDenied, EINVAL
// ErrorKind::invalidArgument, all else ErrorKind::other. The text reads "context: <system
// message>".
Error errnoError(std::string_view context, int code);

// The first of the variables that is set and not empty, by its name and value; both null when
// none is: an empty variable counts as unset.
struct SetVariable {
  const char* name = nullptr;
  const char* value = nullptr;
};
SetVariable firstSet(std::initializer_list<const char*> names);
// The variable's value when it is set and not empty, else nullptr.
inline const char* setVariable(const char* name) {
  return firstSet({name}).value;
}

// OPENSSL_CONF, the configuration that OpenSSL reads as it starts (at a run's first hash or
// request, while the run holds the lock): unset, empty, or naming a regular file (links
// followed). Anything else (a FIFO or a device would keep OpenSSL waiting without end) is an
// error, and the library that would read it is not loaded.
Result<void> opensslConfigReadable();

// An owned file descriptor, closed when destroyed.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership; the caller closes the returned descriptor.
  int release();

 private:
  int fd_ = -1;
};

}  // namespace corvendale::platform::posix
