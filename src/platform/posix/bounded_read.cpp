// A file read within a bound, for files that the command names but does not own (OpenSSL's
// configuration): a regular file on a network or FUSE mount that stops answering blocks its
// reader, and the kernel may not let even a killed reader go (a FUSE request that was sent waits
// for its answer). So the file is read by a child process that holds nothing of the run's: left
// behind at the bound, it keeps no descriptor of the run (its standard output, the state lock)
// open, and the run can answer and end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/posix/posix.h"

namespace corvendale::platform::posix {

namespace {

// How the child ended, as its exit status.
enum Outcome : int { whole = 0, readFailed = 1, tooLarge = 2, missing = 3, irregular = 4 };

// The child, after fork: only calls that are safe there (the run may have other threads).
[[noreturn]] void readInChild(const char* path, int answer, std::size_t limit) {
  // The pipe becomes descriptor 0 and every other descriptor goes, the run's standard streams
  // and its lock file among them.
  if (::dup2(answer, 0) != 0) ::_exit(readFailed);
  if (::close_range(1, UINT_MAX, 0) != 0) {
    for (int fd = 1; fd < 65536; ++fd) ::close(fd);
  }
  struct stat st {};
  if (::stat(path, &st) != 0) ::_exit(missing);
  if (!S_ISREG(st.st_mode)) ::_exit(irregular);
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) ::_exit(missing);
  if (::fstat(fd, &st) != 0) ::_exit(readFailed);
  if (!S_ISREG(st.st_mode)) ::_exit(irregular);
  static char buffer[16384];
  std::size_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ::_exit(readFailed);
    if (n == 0) ::_exit(whole);
    total += static_cast<std::size_t>(n);
    if (total > limit) ::_exit(tooLarge);
    for (const char* at = buffer; n > 0;) {
      ssize_t w = ::write(0, at, static_cast<std::size_t>(n));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ::_exit(readFailed);
      at += w;
      n -= w;
    }
  }
}

Error failure(std::string text) {
  return Error::system(ErrorKind::other, std::move(text));
}

}  // namespace

Result<std::optional<std::string>> readFileWithin(const std::string& path,
                                                  std::chrono::milliseconds bound,
                                                  std::size_t limit) {
  int answer[2];
  if (::pipe2(answer, O_CLOEXEC) != 0) return fail(errnoError("pipe", errno));
  Descriptor in(answer[0]);
  pid_t child = ::fork();
  if (child < 0) {
    int e = errno;
    ::close(answer[1]);
    return fail(errnoError("fork", e));
  }
  if (child == 0) readInChild(path.c_str(), answer[1], limit);
  ::close(answer[1]);

  std::string bytes;
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{in.get(), POLLIN, 0};
    int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // Left to its read: it holds nothing of the run's, and goes once its read ends.
      ::kill(child, SIGKILL);
      return fail(failure("not read within " + std::to_string(bound.count()) + " ms"));
    }
    char buffer[16384];
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child has ended
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  switch (WIFEXITED(status) ? WEXITSTATUS(status) : readFailed) {
    case whole:
      return bytes;
    case missing:
      return std::nullopt;
    case irregular:
      return fail(failure("not a regular file"));
    case tooLarge:
      return fail(failure("larger than " + std::to_string(limit) + " bytes"));
    default:
      return fail(failure("it could not be read"));
  }
}

}  // namespace corvendale::platform::posix
