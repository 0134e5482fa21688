#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/posix/posix.h"
#include "platform/refusal.h"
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

using refusal::Wanted;

Wanted wantedOf(WantDirectory want) {
  return want == WantDirectory::yes ? Wanted::directory : Wanted::file;
}

// The kernel stores an access ACL only when it says more than the mode bits: the header plus the
// three base entries (owning user, owning group, others) is the most a plain mode can carry.
constexpr std::size_t aclHeader = 4;
constexpr std::size_t aclEntry = 8;
constexpr std::size_t baseAcl = aclHeader + 3 * aclEntry;
constexpr const char* aclName = "system.posix_acl_access";
constexpr const char* defaultAclName = "system.posix_acl_default";

// The access ACL of an open object: none, or one that the mode bits could carry, passes.
Result<void> checkAcl(int fd, const std::string& path) {
  ssize_t size = ::fgetxattr(fd, aclName, nullptr, 0);
  if (size >= 0) {
    if (static_cast<std::size_t>(size) > baseAcl) {
      return fail(refusal::accessList(
          path,
          "it holds entries beyond its mode; remove them (setfacl -b) so that only the "
          "owner has access"));
    }
    return {};
  }
  if (errno == ENODATA || errno == ENOTSUP) return {};
  return fail(errnoError("read ACL " + path, errno));
}

// The rules that secure() and readSecure() share once the object's status is known.
Result<void> checkStatus(const std::string& path, const struct stat& st, WantDirectory want) {
  static const uid_t user = ::geteuid();
  if (S_ISLNK(st.st_mode)) return fail(refusal::link(path, wantedOf(want)));
  bool isDirectory = S_ISDIR(st.st_mode);
  if (want == WantDirectory::yes ? !isDirectory : !S_ISREG(st.st_mode)) {
    return fail(refusal::type(path, wantedOf(want)));
  }
  if (st.st_uid != user) return fail(refusal::owner(path));
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return fail(refusal::mode(path, static_cast<unsigned>(st.st_mode & 07777), wantedOf(want)));
  }
  return {};
}

// Status, type, owner, mode and access list, all of the one open object.
Result<void> checkOpened(int fd, const std::string& path, WantDirectory want,
                         struct stat* status = nullptr) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errnoError("stat " + path, errno));
  if (auto ok = checkStatus(path, st, want); !ok) return ok;
  if (status != nullptr) *status = st;
  return checkAcl(fd, path);
}

// What the command has just made is set to exactly owner-only, whatever the umask took away
// and whatever a default ACL of the directory above added: no access ACL, no default ACL (so
// that nothing made inside inherits entries either), and the mode given.
Result<void> makeOwnerOnly(int fd, const std::string& path, mode_t mode, bool directory) {
  for (const char* name : {aclName, defaultAclName}) {
    if (!directory && name == defaultAclName) continue;
    if (::fremovexattr(fd, name) != 0 && errno != ENODATA && errno != ENOTSUP) {
      return fail(errnoError("remove ACL " + path, errno));
    }
  }
  if (::fchmod(fd, mode) != 0) return fail(errnoError("chmod " + path, errno));
  return {};
}

// Where an operation takes place: a name relative to a directory held open (the state directory
// itself, or one reached below it), or (no directory) the whole path, taken as the system
// resolves it.
struct Location {
  std::shared_ptr<const Descriptor> dir;
  std::string name;
  int at() const { return dir ? dir->get() : AT_FDCWD; }
};

class PosixFile final : public File {
 public:
  PosixFile(Descriptor fd, std::string path, Location at)
      : fd_(std::move(fd)), path_(std::move(path)), at_(std::move(at)) {}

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
    // A file deleted or replaced between its opening and the lock no longer stands for the
    // lock: another run that opens the path now locks a different file.
    return inPlace();
  }

  Result<void> inPlace() override {
    if (!fd_) return fail(closedError("check"));
    struct stat mine {
    }, there{};
    if (::fstat(fd_.get(), &mine) != 0) return fail(errnoError("stat " + path_, errno));
    if (::fstatat(at_.at(), at_.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return fail(replacedError());
      return fail(errnoError("stat " + path_, errno));
    }
    if (mine.st_dev != there.st_dev || mine.st_ino != there.st_ino) return fail(replacedError());
    return {};
  }

 private:
  Error closedError(const char* what) const { return errnoError(what + (" " + path_), EBADF); }
  Error replacedError() const {
    return Error::system(ErrorKind::other, path_ + ": the file was deleted or replaced while open");
  }
  Descriptor fd_;
  std::string path_;
  Location at_;  // where the file was opened, for inPlace()
};

// A link or a non-directory met where the walk needs a directory is a refusal, never "missing":
// a missing configuration reads as an empty one, and a link must not.
Error walkError(const std::string& path, int code) {
  if (code == ELOOP) return refusal::link(path, Wanted::directory);
  if (code == ENOTDIR) return refusal::type(path, Wanted::directory);
  return errnoError("open " + path, code);
}

class PosixFileSystem final : public FileSystem {
 public:
  void anchor(std::string_view directory) override {
    anchor_ = std::string(directory);
    while (anchor_.size() > 1 && anchor_.back() == '/') anchor_.pop_back();
    held_.reset();
  }

  Result<void> makeDir(std::string_view path) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    auto at = locate(*p);
    if (!at) return fail(at.error());
    if (::mkdirat(at->at(), at->name.c_str(), 0700) != 0) {
      return fail(errnoError("mkdir " + *p, errno));
    }
    auto fixed = [&]() -> Result<void> {
      constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      Descriptor d(::openat(at->at(), at->name.c_str(), flags));
      // A umask that took the owner's read bit leaves a directory that cannot be opened to be
      // mended; the name was made a moment ago in a directory that only this user may change.
      if (!d && errno == EACCES && ::fchmodat(at->at(), at->name.c_str(), 0700, 0) == 0) {
        d = Descriptor(::openat(at->at(), at->name.c_str(), flags));
      }
      if (!d) return fail(errnoError("open " + *p, errno));
      return makeOwnerOnly(d.get(), *p, 0700, true);
    }();
    if (!fixed) {
      ::unlinkat(at->at(), at->name.c_str(), AT_REMOVEDIR);
      return fixed;
    }
    return {};
  }

  Result<std::unique_ptr<File>> create(std::string_view path, Exclusive mode) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    auto at = locate(*p);
    if (!at) return fail(at.error());
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    Descriptor fd;
    bool made = false;
    // An existing file is opened as it is; only a file this call makes is set to owner-only, so
    // a missing one is made exclusively (and a file made meanwhile by another is opened after
    // all).
    for (int attempt = 0; attempt < 2 && !fd; ++attempt) {
      if (mode == Exclusive::no) {
        fd = Descriptor(::openat(at->at(), at->name.c_str(), flags));
        if (fd || errno != ENOENT) break;
      }
      fd = Descriptor(::openat(at->at(), at->name.c_str(), flags | O_CREAT | O_EXCL, 0600));
      made = static_cast<bool>(fd);
      if (fd || errno != EEXIST || mode == Exclusive::yes) break;
    }
    if (!fd) return fail(errnoError("open " + *p, errno));
    if (made) {
      if (auto fixed = makeOwnerOnly(fd.get(), *p, 0600, false); !fixed) {
        ::unlinkat(at->at(), at->name.c_str(), 0);
        return fail(fixed.error());
      }
    }
    Location where = std::move(*at);
    return std::make_unique<PosixFile>(std::move(fd), std::move(*p), std::move(where));
  }

  Result<void> secure(std::string_view path, WantDirectory want) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    if (want == WantDirectory::yes && !anchor_.empty() && *p == anchor_) return holdAnchor();
    auto at = locate(*p);
    if (!at) return fail(at.error());
    if (want == WantDirectory::yes) {
      // A directory is opened only as a directory and never through a link, so nothing but a
      // directory is ever opened; the checks then look at what was opened.
      Descriptor d(
          ::openat(at->at(), at->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!d) return fail(openError(*at, *p, errno, Wanted::directory));
      return checkOpened(d.get(), *p, want);
    }
    // A file is looked at before it is opened, so that a device or FIFO is never opened; the
    // access list is then read through the opened file, which must be the one looked at.
    struct stat st {};
    if (::fstatat(at->at(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(errnoError("stat " + *p, errno));
    }
    if (auto ok = checkStatus(*p, st, want); !ok) return ok;
    Descriptor f(::openat(at->at(), at->name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!f) return fail(openError(*at, *p, errno, Wanted::file));
    struct stat opened {};
    if (auto ok = checkOpened(f.get(), *p, want, &opened); !ok) return ok;
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
      return fail(refusal::replaced(*p));
    }
    return {};
  }

  Result<std::string> readSecure(std::string_view path, std::size_t limit) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    auto at = locate(*p);
    if (!at) return fail(at.error());
    // O_NOFOLLOW refuses a link; O_NONBLOCK keeps a FIFO from blocking the open, after which
    // the checks of the opened file refuse it (and a device) as no regular file.
    Descriptor fd(::openat(at->at(), at->name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
      if (errno == ELOOP) return fail(refusal::link(*p, Wanted::file));
      return fail(errnoError("open " + *p, errno));
    }
    struct stat st {};
    if (auto ok = checkOpened(fd.get(), *p, WantDirectory::no, &st); !ok) return fail(ok.error());
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return fail(tooLarge(*p, limit));
    return readAll(fd, *p, static_cast<std::size_t>(st.st_size), limit);
  }

  Result<std::vector<std::string>> list(std::string_view path) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    Descriptor d;
    if (!anchor_.empty() && *p == anchor_ && held_) {
      d = Descriptor(::openat(held_->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else {
      auto at = locate(*p);
      if (!at) return fail(at.error());
      d = Descriptor(
          ::openat(at->at(), at->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!d) return fail(walkError(*p, errno));
    DIR* stream = ::fdopendir(d.get());
    if (stream == nullptr) return fail(errnoError("list " + *p, errno));
    d.release();
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = ::readdir(stream)) {
      std::string_view name(e->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
    int code = errno;
    ::closedir(stream);
    if (code != 0) return fail(errnoError("list " + *p, code));
    return names;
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
    if (target->dir && target->dir == held_) {
      if (::fsync(held_->get()) != 0) return fail(errnoError("fsync " + dir, errno));
      return {};
    }
    Descriptor d(target->dir ? ::openat(target->dir->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d) return fail(errnoError("open " + dir, errno));
    if (::fsync(d.get()) != 0) return fail(errnoError("fsync " + dir, errno));
    return {};
  }

  Result<void> syncDirectory(std::string_view path) override {
    auto p = systemPath(path);
    if (!p) return fail(p.error());
    if (!anchor_.empty() && *p == anchor_ && held_) {
      if (::fsync(held_->get()) != 0) return fail(errnoError("fsync " + *p, errno));
      return {};
    }
    auto at = locate(*p);
    if (!at) return fail(at.error());
    // Read-only is enough for fsync; the directory is opened as one and never through a link
    // below the anchor (above it, as the system resolves the path: the home may be a link).
    Descriptor d(::openat(at->at(), at->name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (at->dir ? O_NOFOLLOW : 0)));
    if (!d) return fail(walkError(*p, errno));
    if (::fsync(d.get()) != 0) return fail(errnoError("fsync " + *p, errno));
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
  // The state directory is opened once, as a directory and never through a link, and checked
  // through that descriptor; once it passes, the descriptor is kept, and every later path below
  // the anchor is reached through it, whatever the anchor's path names by then. Later checks of
  // the anchor look at the held directory again.
  Result<void> holdAnchor() {
    if (held_) return checkOpened(held_->get(), anchor_, WantDirectory::yes);
    Descriptor d(::open(anchor_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!d) {
      return fail(
          openError(Location{.dir = nullptr, .name = anchor_}, anchor_, errno, Wanted::directory));
    }
    if (auto ok = checkOpened(d.get(), anchor_, WantDirectory::yes); !ok) return ok;
    held_ = std::make_shared<const Descriptor>(std::move(d));
    return {};
  }

  // An open that refused the object (a link, or not a directory where one is wanted) is a
  // refusal when something is there, and the not-found error only when nothing is.
  static Error openError(const Location& at, const std::string& path, int code, Wanted wanted) {
    if (code == ELOOP || code == ENOTDIR) {
      struct stat st {};
      if (::fstatat(at.at(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errnoError("stat " + path, errno);
      }
      return S_ISLNK(st.st_mode) ? refusal::link(path, wanted) : refusal::type(path, wanted);
    }
    return errnoError("open " + path, code);
  }

  // A path strictly below the anchor is reached from the anchor itself - the held directory
  // once it passed its check, else the anchor opened anew without following a link - one
  // directory at a time, none of them followed either. Any other path (the anchor itself, and
  // every path elsewhere) is left to the system whole.
  Result<Location> locate(const std::string& path) const {
    if (anchor_.empty() || path.size() <= anchor_.size() + 1 ||
        path.compare(0, anchor_.size(), anchor_) != 0 || path[anchor_.size()] != '/') {
      return Location{.dir = nullptr, .name = path};
    }
    constexpr int walk = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    std::shared_ptr<const Descriptor> dir = held_;
    if (!dir) {
      Descriptor d(::open(anchor_.c_str(), walk));
      if (!d) return fail(walkError(anchor_, errno));
      dir = std::make_shared<const Descriptor>(std::move(d));
    }
    std::string_view rest = std::string_view(path).substr(anchor_.size() + 1);
    for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
      std::string part(rest.substr(0, slash));
      Descriptor next(::openat(dir->get(), part.c_str(), walk));
      if (!next) {
        return fail(walkError(path.substr(0, path.size() - rest.size() + slash), errno));
      }
      dir = std::make_shared<const Descriptor>(std::move(next));
      rest.remove_prefix(slash + 1);
    }
    return Location{.dir = std::move(dir), .name = std::string(rest)};
  }

  static Error tooLarge(const std::string& path, std::size_t limit) {
    return Error::system(ErrorKind::other,
                         path + ": larger than the " + std::to_string(limit) + " bytes allowed");
  }

  // Gives advice for the whole units of size unit inside [p, p + n).
  static void advise(char* p, std::size_t n, std::uintptr_t unit, int advice) {
    auto from = (reinterpret_cast<std::uintptr_t>(p) + unit - 1) & ~(unit - 1);
    auto to = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(unit - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, advice);
  }

  // Prepares a large buffer not yet touched. Huge pages under a very large one: a 20 MiB
  // configuration would otherwise take some five thousand page faults, a good part of the time
  // it takes to read. Then its pages made in one call rather than one fault per page while
  // read() fills it (a system without the call, before Linux 5.14, takes the faults).
  static void prepareBuffer(char* p, std::size_t n) {
    constexpr std::uintptr_t page = 4096, huge = std::uintptr_t{2} << 20;
    constexpr int populateWrite = 23;  // MADV_POPULATE_WRITE
    if (n >= 2 * huge) advise(p, n, huge, MADV_HUGEPAGE);
    if (n >= 16 * page) advise(p, n, page, populateWrite);
  }

  // Reads into one buffer of the size the file has, and one byte more to meet the end in the
  // same pass: no growing by doubling, no copying through a second buffer. A file that grows
  // past the limit while it is read is refused as well.
  static Result<std::string> readAll(const Descriptor& fd, const std::string& path,
                                     std::size_t expected, std::size_t limit) {
    std::string out;
    std::size_t capacity = std::min(expected, limit) + 1;
    for (;;) {
      int failure = 0;
      bool end = false;
      const std::size_t had = out.size();
      // A small floor for a file that said it was empty; no more, since every page of a buffer
      // beyond what is read only spreads the allocations that follow over more fresh pages.
      out.resize_and_overwrite(std::max(capacity, had + 512), [&](char* p, std::size_t n) {
        prepareBuffer(p + had, n - had);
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
      if (out.size() > limit) return fail(tooLarge(path, limit));
      if (end) return out;
      capacity = std::min(out.size() * 2, limit + 1);  // the file grew while it was read
    }
  }

  std::string anchor_;
  std::shared_ptr<const Descriptor> held_;  // the anchor, once it passed its check
};

}  // namespace

std::unique_ptr<FileSystem> systemFileSystem() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace corvendale::platform
