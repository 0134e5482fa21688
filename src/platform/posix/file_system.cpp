#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/posix/posix.h"
#include "platform/system.h"

namespace corvendale::platform {

namespace {

using posix::Descriptor;
using posix::errnoError;

// The system takes paths as NUL-terminated strings; an embedded NUL would silently name another
// path, so such a path is refused before any call.
Result<std::string> systemPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail(invalidArgument("path contains NUL"));
  return std::string(path);
}

Error denied(const std::string& path) {
  return permissionDenied(path);
}

// The kernel stores an access ACL only when it says more than the mode bits: the header plus the
// three base entries (owning user, owning group, others) is the most a plain mode can carry.
constexpr std::size_t aclHeader = 4;
constexpr std::size_t aclEntry = 8;
constexpr std::size_t baseAcl = aclHeader + 3 * aclEntry;
constexpr const char* aclName = "system.posix_acl_access";

Result<void> checkAclSize(const std::string& path, ssize_t size) {
  if (size >= 0) {
    if (static_cast<std::size_t>(size) > baseAcl) return fail(denied(path));
    return {};
  }
  if (errno == ENODATA || errno == ENOTSUP) return {};
  return fail(errnoError("read ACL " + path, errno));
}

// The rules that secure() and readSecure() share once the object's status is known.
Result<void> checkStatus(const std::string& path, const struct stat& st, WantDirectory want) {
  if (S_ISLNK(st.st_mode)) return fail(denied(path));
  bool isDirectory = S_ISDIR(st.st_mode);
  if (want == WantDirectory::yes ? !isDirectory : !S_ISREG(st.st_mode)) return fail(denied(path));
  if (st.st_uid != ::geteuid()) return fail(denied(path));
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return fail(denied(path));
  return {};
}

class PosixFile final : public File {
 public:
  PosixFile(Descriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  Result<void> write(std::string_view bytes) override {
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

  Result<void> flush() override {
    if (!fd_) return fail(closedError("flush"));
    if (::fsync(fd_.get()) != 0) return fail(errnoError("fsync " + path_, errno));
    return {};
  }

  Result<void> close() override {
    if (!fd_) return {};
    // The descriptor is gone after close() whatever it reports, so it is never closed twice.
    if (::close(fd_.release()) != 0) return fail(errnoError("close " + path_, errno));
    return {};
  }

  Result<void> lock() override {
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
  Error closedError(const char* what) const { return errnoError(what + (" " + path_), EBADF); }
  Descriptor fd_;
  std::string path_;
};

// Where an operation takes place: a name relative to a directory held open, or (no directory)
// the whole path, taken as the system resolves it.
struct Location {
  Descriptor dir;
  std::string name;
  int at() const { return dir ? dir.get() : AT_FDCWD; }
};

// A link or a non-directory met where the walk needs a directory is a refusal, never "missing":
// a missing configuration reads as an empty one, and a link must not.
Error walkError(const std::string& path, int code) {
  if (code == ELOOP || code == ENOTDIR) return denied(path);
  return errnoError("open " + path, code);
}

class PosixFileSystem final : public FileSystem {
 public:
  void anchor(std::string_view directory) override {
    anchor_ = std::string(directory);
    while (anchor_.size() > 1 && anchor_.back() == '/') anchor_.pop_back();
  }

  Result<void> makeDir(std::string_view path) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    auto at = locate(*p);
    if (!at) return fail(at.error());
    if (::mkdirat(at->at(), at->name.c_str(), 0700) != 0) {
      return fail(errnoError("mkdir " + *p, errno));
    }
    return {};
  }

  Result<std::unique_ptr<File>> create(std::string_view path, Exclusive mode) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    auto at = locate(*p);
    if (!at) return fail(at.error());
    int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    if (mode == Exclusive::yes) flags |= O_EXCL;
    Descriptor fd(::openat(at->at(), at->name.c_str(), flags, 0600));
    if (!fd) return fail(errnoError("open " + *p, errno));
    return std::make_unique<PosixFile>(std::move(fd), std::move(*p));
  }

  Result<void> secure(std::string_view path, WantDirectory want) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    auto at = locate(*p);
    if (!at) return fail(at.error());
    struct stat st {};
    if (::fstatat(at->at(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(errnoError("stat " + *p, errno));
    }
    if (auto ok = checkStatus(*p, st, want); !ok) return ok;
    return checkAclSize(*p, aclSize(*at, *p));
  }

  Result<std::string> readSecure(std::string_view path) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    auto at = locate(*p);
    if (!at) return fail(at.error());
    // O_NOFOLLOW refuses a link put in place after secure(); O_NONBLOCK keeps a FIFO from
    // blocking the open, after which fstat refuses it as no regular file.
    Descriptor fd(
        ::openat(at->at(), at->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
      if (errno == ELOOP) return fail(denied(*p));
      return fail(errnoError("open " + *p, errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(errnoError("stat " + *p, errno));
    if (auto ok = checkStatus(*p, st, WantDirectory::no); !ok) return fail(ok.error());
    if (auto ok = checkAclSize(*p, ::fgetxattr(fd.get(), aclName, nullptr, 0)); !ok) {
      return fail(ok.error());
    }
    return readAll(fd, *p, static_cast<std::size_t>(st.st_size));
  }

  Result<void> rename(std::string_view from, std::string_view to) override {
    auto f = systemPath(from);
    if (!f) return fail(f.error());
    auto t = systemPath(to);
    if (!t) return fail(t.error());
    auto source = locate(*f);
    if (!source) return fail(source.error());
    auto target = locate(*t);
    if (!target) return fail(target.error());
    if (::renameat(source->at(), source->name.c_str(), target->at(), target->name.c_str()) != 0) {
      return fail(errnoError("rename " + *f, errno));
    }
    // The new name lives in the directory; until the directory itself reaches the disk, a power
    // loss can bring the old content back. A held directory is the one renamed into, whatever
    // its path names by now.
    std::string dir = path::parent(*t);
    Descriptor d(target->dir ? ::openat(target->dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d) return fail(errnoError("open " + dir, errno));
    if (::fsync(d.get()) != 0) return fail(errnoError("fsync " + dir, errno));
    return {};
  }

  Result<void> removeFile(std::string_view path) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    auto at = locate(*p);
    if (!at) return fail(at.error());
    if (::unlinkat(at->at(), at->name.c_str(), 0) != 0) {
      return fail(errnoError("unlink " + *p, errno));
    }
    return {};
  }

  Result<void> removeDir(std::string_view path) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    auto at = locate(*p);
    if (!at) return fail(at.error());
    if (::unlinkat(at->at(), at->name.c_str(), AT_REMOVEDIR) != 0) {
      return fail(errnoError("rmdir " + *p, errno));
    }
    return {};
  }

 private:
  // A path strictly below the anchor is reached from the anchor itself, opened without following
  // a link, one directory at a time, none of them followed either. Any other path (the anchor
  // itself, whose own checks look at it by its whole path, and every path elsewhere) is left to
  // the system whole.
  Result<Location> locate(const std::string& path) const {
    if (anchor_.empty() || path.size() <= anchor_.size() + 1 ||
        path.compare(0, anchor_.size(), anchor_) != 0 || path[anchor_.size()] != '/') {
      return Location{.dir = Descriptor(), .name = path};
    }
    constexpr int walk = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Descriptor dir(::open(anchor_.c_str(), walk));
    if (!dir) return fail(walkError(anchor_, errno));
    std::string_view rest = std::string_view(path).substr(anchor_.size() + 1);
    for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
      std::string part(rest.substr(0, slash));
      Descriptor next(::openat(dir.get(), part.c_str(), walk));
      if (!next) {
        return fail(walkError(path.substr(0, path.size() - rest.size() + slash), errno));
      }
      dir = std::move(next);
      rest.remove_prefix(slash + 1);
    }
    return Location{.dir = std::move(dir), .name = std::string(rest)};
  }

  // The size of the access ACL of the object itself, never of a link's target. Below the anchor
  // the name is read through the held directory (its entry in /proc), so that the directory the
  // status came from is the one whose entry is read; where /proc is not mounted, by the path.
  static ssize_t aclSize(const Location& at, const std::string& path) {
    if (at.dir) {
      std::string held = "/proc/self/fd/" + std::to_string(at.dir.get()) + "/" + at.name;
      ssize_t size = ::lgetxattr(held.c_str(), aclName, nullptr, 0);
      if (size >= 0 || errno != ENOENT) return size;
    }
    return ::lgetxattr(path.c_str(), aclName, nullptr, 0);
  }

  std::string anchor_;

  // Asks for huge pages under a large buffer not yet touched: a 20 MiB configuration would
  // otherwise take some five thousand page faults, a good part of the time it takes to read.
  static void hugePages(char* p, std::size_t n) {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    if (n < 2 * huge) return;
    auto from = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
    auto to = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(huge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }

  // Reads into one buffer of the size the file has, and one byte more to meet the end in the
  // same pass: no growing by doubling, no copying through a second buffer.
  static Result<std::string> readAll(const Descriptor& fd, const std::string& path,
                                     std::size_t expected) {
    std::string out;
    std::size_t capacity = expected + 1;
    for (;;) {
      int failure = 0;
      bool end = false;
      const std::size_t had = out.size();
      out.resize_and_overwrite(std::max(capacity, had + 16384), [&](char* p, std::size_t n) {
        hugePages(p + had, n - had);
        std::size_t got = had;
        while (got < n) {
          ssize_t r = ::read(fd.get(), p + got, n - got);
          if (r < 0 && errno == EINTR) continue;
          if (r < 0) {
            failure = errno;
            break;
          }
          if (r == 0) {
            end = true;
            break;
          }
          got += static_cast<std::size_t>(r);
        }
        return got;
      });
      if (failure != 0) return fail(errnoError("read " + path, failure));
      if (end) return out;
      capacity = out.size() * 2;  // the file grew while it was read
    }
  }
};

}  // namespace

std::unique_ptr<FileSystem> systemFileSystem() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace corvendale::platform
