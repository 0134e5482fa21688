// The trace on POSIX systems: lines appended to an owner-only file, opened at the first line.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/path.h"
#include "platform/system.h"
#include "platform/trace.h"

namespace corvendale::platform {

namespace {

// A path with the links of its directory resolved: the real directory and the last name, which is
// what an open without following a link reaches. None when the directory cannot be resolved.
std::optional<std::string> resolvedDirectory(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  std::string name = path.substr(slash + 1);
  char* real = ::realpath(dir.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string out = real;
  std::free(real);
  if (!out.ends_with('/')) out += '/';
  return out + name;
}

// True when a trace at this path would be the state directory or a file below it: its lines
// would be appended to config.json or a record, or a file there would be made in the command's
// place. The state directory is never a link, so its own last name is taken as it is.
bool insideStateDirectory(const std::string& path, const std::string& stateDir) {
  auto name = path.substr(path.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return true;  // a directory, never a file
  auto where = resolvedDirectory(path);
  auto state = resolvedDirectory(stateDir);
  if (!where || !state) return false;  // an open there fails by itself
  return *where == *state || where->starts_with(*state + "/");
}

class TraceFile final : public Trace {
 public:
  TraceFile(std::string path, std::string stateDir)
      : path_(std::move(path)), stateDir_(std::move(stateDir)) {}
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  ~TraceFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool enabled() const override { return !failed_; }

  void line(std::string_view text) override {
    if (!open()) return;
    // One write per line: with O_APPEND the lines of runs that share the file never interleave.
    std::string out = traceLine(std::chrono::system_clock::now(), pid_, text);
    std::string_view rest = out;
    while (!rest.empty()) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        drop();
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  // Created owner-only, never through a link, always appended to. O_NONBLOCK keeps a FIFO at the
  // path from holding the run up; anything but a regular file of the user's is left alone.
  bool open() {
    if (fd_ >= 0) return true;
    if (failed_) return false;
    if (insideStateDirectory(path_, stateDir_)) {
      failed_ = true;
      return false;
    }
    int fd = ::open(path_.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                    0600);
    if (fd < 0) {
      failed_ = true;
      return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      ::close(fd);
      failed_ = true;
      return false;
    }
    fd_ = fd;
    pid_ = ::getpid();
    return true;
  }

  void drop() {
    ::close(fd_);
    fd_ = -1;
    failed_ = true;
  }

  std::string path_;
  std::string stateDir_;
  int fd_ = -1;
  std::int64_t pid_ = 0;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Trace> systemTrace(Environment& env, std::string_view stateDir) {
  auto where = env.variable("CORVENDALE_TRACE");
  if (!where || where->empty() || !path::isAbsolute(*where) ||
      where->find('\0') != std::string::npos) {
    return nullptr;
  }
  return std::make_unique<TraceFile>(std::move(*where), std::string(stateDir));
}

}  // namespace corvendale::platform
