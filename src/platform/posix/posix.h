#pragma once

// Shared by the POSIX implementations of the platform seams; not part of any seam.

#include <string_view>

#include "base/error.h"

namespace corvendale::platform::posix {

// The one translator of errno values: ENOENT and ENOTDIR are sys::notFound, EEXIST
// sys::alreadyExists, EACCES and EPERM sys::permissionDenied, EINVAL sys::invalidArgument, all
// else sys::other. The text reads "context: <system message>".
error errnoError(std::string_view context, int code);

// An owned file descriptor, closed when destroyed.
class descriptor {
 public:
  descriptor() = default;
  explicit descriptor(int fd) : fd_(fd) {}
  descriptor(descriptor&& other) noexcept : fd_(other.release()) {}
  descriptor& operator=(descriptor&& other) noexcept;
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  ~descriptor();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership; the caller closes the returned descriptor.
  int release();

 private:
  int fd_ = -1;
};

}  // namespace corvendale::platform::posix
