#include "platform/posix/posix.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace corvendale::platform::posix {

error errnoError(std::string_view context, int code) {
  sys kind = sys::other;
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      kind = sys::notFound;
      break;
    case EEXIST:
      kind = sys::alreadyExists;
      break;
    case EACCES:
    case EPERM:
      kind = sys::permissionDenied;
      break;
    case EINVAL:
      kind = sys::invalidArgument;
      break;
    default:
      break;
  }
  return error::system(kind, std::string(context) + ": " + std::strerror(code), code);
}

descriptor::~descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

descriptor& descriptor::operator=(descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int descriptor::release() {
  return std::exchange(fd_, -1);
}

}  // namespace corvendale::platform::posix
