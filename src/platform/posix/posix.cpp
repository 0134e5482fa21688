/*
 * Implements the helpers for environment variables, errno values and descriptor ownership.
 */
#include "platform/posix/posix.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace corvendale::platform::posix {

SetVariable firstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    // The value is not copied: it points into the environment, so changing that variable later can
    // invalidate it.
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return {name, v};
  }
  return {};
}

Error errnoError(std::string_view context, int code) {
  ErrorKind kind = ErrorKind::other;
  switch (code) {
    case ENOENT:
    // ENOTDIR means a component before the last is not a directory, so nothing can exist at that
    // path.
    case ENOTDIR:
      kind = ErrorKind::notFound;
      break;
    case EEXIST:
      kind = ErrorKind::alreadyExists;
      break;
    case EACCES:
    case EPERM:
      kind = ErrorKind::permissionDenied;
      break;
    case EINVAL:
      kind = ErrorKind::invalidArgument;
      break;
    default:
      break;
  }
  return Error::system(kind, std::string(context) + ": " + std::strerror(code), code);
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left at -1, so its destructor closes nothing.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int Descriptor::release() {
  return std::exchange(fd_, -1);
}

}  // namespace corvendale::platform::posix
