#pragma once

// Shared by the POSIX implementations of the platform seams; not part of any seam.

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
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

// OpenSSL's configuration, once per process, before libcrypto or libcurl is used (at a run's
// first hash or request, while the run holds the lock): libcrypto is loaded and told to read no
// configuration file itself, and the file it would read (OPENSSL_CONF when it is set, else its
// own default) is read here within configBound, at most 1 MiB, and handed to it as bytes. A file
// that is not there or cannot be opened is passed over, as OpenSSL passes it over. Anything but
// a regular file (a FIFO or a device would keep OpenSSL waiting without end), a read that does
// not end within the bound (a stalled network or FUSE mount) or a larger file is an error, and
// neither library is used. Files that the configuration itself includes are read by OpenSSL.
inline constexpr std::chrono::milliseconds configBound{2000};
Result<void> configureOpenssl();

// The bytes of a regular file, read within bound, and at most limit of them; nullopt for a file
// that is not there or cannot be opened. Anything but a regular file is refused at once, without
// waiting for a writer. The file is read in a child process that holds nothing of the run's (no
// descriptor but the pipe it answers through), so that a read the kernel will not give up (a
// request a FUSE server was sent and never answers) keeps only that child: once the bound has
// passed it is killed and left, and the run goes on and can end.
Result<std::optional<std::string>> readFileWithin(const std::string& path,
                                                  std::chrono::milliseconds bound,
                                                  std::size_t limit);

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
