#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/posix/private_posix.h"
#include "platform/system.h"

namespace corvendale::platform {

namespace posix {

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

}  // namespace posix

namespace {

using posix::descriptor;
using posix::errnoError;

// The system takes paths as NUL-terminated strings; an embedded NUL would silently name another
// path, so such a path is refused before any call.
result<std::string> systemPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail(invalidArgument("path contains NUL"));
  return std::string(path);
}

error denied(const std::string& path) {
  return permissionDenied(path);
}

// The kernel stores an access ACL only when it says more than the mode bits: the header plus the
// three base entries (owning user, owning group, others) is the most a plain mode can carry.
constexpr std::size_t aclHeader = 4;
constexpr std::size_t aclEntry = 8;
constexpr std::size_t baseACL = aclHeader + 3 * aclEntry;
constexpr const char* aclName = "system.posix_acl_access";

result<void> checkACLSize(const std::string& path, ssize_t size) {
  if (size >= 0) {
    if (static_cast<std::size_t>(size) > baseACL) return fail(denied(path));
    return {};
  }
  if (errno == ENODATA || errno == ENOTSUP) return {};
  return fail(errnoError("read ACL " + path, errno));
}

// The rules that secure() and readSecure() share once the object's status is known.
result<void> checkStatus(const std::string& path, const struct stat& st, wantDirectory want) {
  if (S_ISLNK(st.st_mode)) return fail(denied(path));
  bool isDirectory = S_ISDIR(st.st_mode);
  if (want == wantDirectory::yes ? !isDirectory : !S_ISREG(st.st_mode)) return fail(denied(path));
  if (st.st_uid != ::geteuid()) return fail(denied(path));
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return fail(denied(path));
  return {};
}

class posixFile final : public file {
 public:
  posixFile(descriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  result<void> write(std::string_view bytes) override {
    if (!fd_) return fail(closedError("write"));
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errnoError("write " + path_, errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  result<void> flush() override {
    if (!fd_) return fail(closedError("flush"));
    if (::fsync(fd_.get()) != 0) return fail(errnoError("fsync " + path_, errno));
    return {};
  }

  result<void> close() override {
    if (!fd_) return {};
    // The descriptor is gone after close() whatever it reports, so it is never closed twice.
    if (::close(fd_.release()) != 0) return fail(errnoError("close " + path_, errno));
    return {};
  }

  result<void> lock() override {
    if (!fd_) return fail(closedError("lock"));
    // An open-file-description lock belongs to this open file, not to the process, so a second
    // open of the same file in this process conflicts with it as another process would; a
    // classic fcntl lock would be granted again to the same process.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    if (::fcntl(fd_.get(), F_OFD_SETLK, &fl) != 0) return fail(errnoError("lock " + path_, errno));
    return {};
  }

 private:
  error closedError(const char* what) const { return errnoError(what + (" " + path_), EBADF); }
  descriptor fd_;
  std::string path_;
};

class posixFileSystem final : public file_system {
 public:
  result<void> makeDir(std::string_view path) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    if (::mkdir(p->c_str(), 0700) != 0) return fail(errnoError("mkdir " + *p, errno));
    return {};
  }

  result<std::unique_ptr<file>> create(std::string_view path, exclusive mode) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    if (mode == exclusive::yes) flags |= O_EXCL;
    descriptor fd(::open(p->c_str(), flags, 0600));
    if (!fd) return fail(errnoError("open " + *p, errno));
    return std::make_unique<posixFile>(std::move(fd), std::move(*p));
  }

  result<void> secure(std::string_view path, wantDirectory want) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    struct stat st {};
    if (::lstat(p->c_str(), &st) != 0) return fail(errnoError("stat " + *p, errno));
    if (auto ok = checkStatus(*p, st, want); !ok) return ok;
    return checkACLSize(*p, ::lgetxattr(p->c_str(), aclName, nullptr, 0));
  }

  result<std::string> readSecure(std::string_view path) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    // O_NOFOLLOW refuses a link put in place after secure(); O_NONBLOCK keeps a FIFO from
    // blocking the open, after which fstat refuses it as no regular file.
    descriptor fd(::open(p->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
      if (errno == ELOOP) return fail(denied(*p));
      return fail(errnoError("open " + *p, errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(errnoError("stat " + *p, errno));
    if (auto ok = checkStatus(*p, st, wantDirectory::no); !ok) return fail(ok.error());
    if (auto ok = checkACLSize(*p, ::fgetxattr(fd.get(), aclName, nullptr, 0)); !ok) {
      return fail(ok.error());
    }
    return readAll(fd, *p);
  }

  result<void> rename(std::string_view from, std::string_view to) override {
    auto f = systemPath(from);
    if (!f) return fail(f.error());
    auto t = systemPath(to);
    if (!t) return fail(t.error());
    if (::rename(f->c_str(), t->c_str()) != 0) return fail(errnoError("rename " + *f, errno));
    // The new name lives in the directory; until the directory itself reaches the disk, a power
    // loss can bring the old content back.
    std::string dir = path::parent(*t);
    descriptor d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d) return fail(errnoError("open " + dir, errno));
    if (::fsync(d.get()) != 0) return fail(errnoError("fsync " + dir, errno));
    return {};
  }

  result<void> removeFile(std::string_view path) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    if (::unlink(p->c_str()) != 0) return fail(errnoError("unlink " + *p, errno));
    return {};
  }

  result<void> removeDir(std::string_view path) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    if (::rmdir(p->c_str()) != 0) return fail(errnoError("rmdir " + *p, errno));
    return {};
  }

 private:
  static result<std::string> readAll(const descriptor& fd, const std::string& path) {
    std::string out;
    char buffer[16384];
    for (;;) {
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errnoError("read " + path, errno));
      }
      if (n == 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
};

}  // namespace

std::unique_ptr<file_system> systemFileSystem() {
  return std::make_unique<posixFileSystem>();
}

}  // namespace corvendale::platform
