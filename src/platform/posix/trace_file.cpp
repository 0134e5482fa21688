// The trace on POSIX systems: lines appended to an owner-only file, opened at the first line.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/posix/posix.h"
#include "platform/system.h"
#include "platform/trace.h"

namespace corvendale::platform {

namespace {

using posix::Descriptor;

// A directory or file by what it is, not by the names that reach it.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

constexpr int walkFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The state directory by identity: itself and every directory below it that the command makes
// (the kind directories and each record's), so that a name that reaches one of them another
// way (a bind mount of the state directory or of a directory below it, a link, "..") is known for
// what it is; and every file in them (config.json, config.lock, the note of records left, each
// record), so that a file mounted at another name is known too. Also its parent, where the state
// directory's own name must not be taken. The state directory is never a link (the run refuses
// one), so its last name is opened as it is.
struct StateIdentities {
  std::vector<Identity> inside;
  std::vector<Identity> files;
  std::optional<Identity> parent;
  std::string name;

  bool contains(const Identity& id) const {
    return std::find(inside.begin(), inside.end(), id) != inside.end();
  }
  bool holds(const Identity& id) const {
    return std::find(files.begin(), files.end(), id) != files.end();
  }
};

// Adds the identity of each entry of the open directory dir: directories to out.inside (with
// what is in them, when below is set), anything else to out.files. A mount on an entry is seen
// as what is mounted there, which is what another name of it would open. Closes dir.
void addEntries(Descriptor dir, StateIdentities& out, bool below) {
  DIR* stream = ::fdopendir(dir.get());
  if (stream == nullptr) return;
  dir.release();
  while (const dirent* e = ::readdir(stream)) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(stream), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      out.files.push_back(Identity{st.st_dev, st.st_ino});
      continue;
    }
    out.inside.push_back(Identity{st.st_dev, st.st_ino});
    if (!below) continue;
    Descriptor d(
        ::openat(::dirfd(stream), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (d) addEntries(std::move(d), out, false);
  }
  ::closedir(stream);
}

StateIdentities stateIdentities(const std::string& stateDir) {
  StateIdentities out;
  auto slash = stateDir.rfind('/');
  out.name = stateDir.substr(slash + 1);
  Descriptor parent(::open(slash == 0 ? "/" : stateDir.substr(0, slash).c_str(), walkFlags));
  if (parent) out.parent = identityOf(parent.get());
  Descriptor state(::open(stateDir.c_str(), walkFlags | O_NOFOLLOW));
  if (!state) return out;  // not made yet: nothing below it can exist either
  if (auto id = identityOf(state.get())) out.inside.push_back(*id);
  // The files of the state directory itself, and the kind directories with every record's
  // directory and file. A record's directory may be a mount of another file system (a tmpfs,
  // say) that is mounted elsewhere too, so each is listed whatever its device.
  Descriptor top(::openat(state.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top) addEntries(std::move(top), out, false);
  for (const char* kind : {"attempts", "connections"}) {
    Descriptor d(::openat(state.get(), kind, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (d) addEntries(std::move(d), out, true);
  }
  return out;
}

// Whether a name of the path is everyNamed.
bool spells(std::string_view path, std::string_view everyNamed) {
  while (!path.empty()) {
    auto slash = path.find('/');
    if (path.substr(0, slash) == everyNamed) return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

// Whether the open file lies on the mount of the open directory it was opened in. A file
// mounted on its own (a bind mount of a single file) is a mount point, with a mount id of its
// own; a system that names no mount ids is judged by the device alone.
bool sameMount(int file, int dir) {
  struct statx f {};
  struct statx d {};
  if (::statx(file, "", AT_EMPTY_PATH, STATX_MNT_ID, &f) != 0 ||
      ::statx(dir, "", AT_EMPTY_PATH, STATX_MNT_ID, &d) != 0) {
    // A system without statx, or a sandbox that refuses it: judged by the device alone.
    if (errno != ENOSYS && errno != EPERM) return false;
    auto a = identityOf(file);
    auto b = identityOf(dir);
    return a && b && a->device == b->device;
  }
  if (f.stx_dev_major != d.stx_dev_major || f.stx_dev_minor != d.stx_dev_minor) return false;
  if ((f.stx_mask & d.stx_mask & STATX_MNT_ID) == 0) return true;
  return f.stx_mnt_id == d.stx_mnt_id;
}

// True when a file named name in the open directory dir would be the state directory or lie
// inside it: its lines would be appended to config.json or a record, or a file made there would
// take the state directory's place. Judged by the identity of the directory that was opened and
// of each directory above it, never by the names of the path. With everyNamed, a directory that
// its parent holds under that name counts as a state directory too.
bool insideStateDirectory(int dir, const std::string& name, const StateIdentities& state,
                          const std::string& everyNamed) {
  if (name.empty() || name == "." || name == "..") return true;  // a directory, never a file
  auto here = identityOf(dir);
  if (!here) return true;
  if (state.parent && *here == *state.parent && name == state.name) return true;
  Descriptor up;
  int at = dir;
  // A path has fewer levels than this; the bound only keeps a strange file system from looping.
  for (int level = 0; level < 4096; ++level) {
    if (state.contains(*here)) return true;
    Descriptor next(::openat(at, "..", walkFlags));
    if (!next) return true;
    auto above = identityOf(next.get());
    if (!above) return true;
    if (!everyNamed.empty()) {
      struct stat st {};
      if (::fstatat(next.get(), everyNamed.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          Identity{st.st_dev, st.st_ino} == *here) {
        return true;
      }
    }
    if (*above == *here) return false;  // the root
    up = std::move(next);
    at = up.get();
    here = above;
  }
  return true;
}

class TraceFile final : public Trace {
 public:
  TraceFile(std::string path, std::string stateDir, std::string everyNamed)
      : path_(std::move(path)),
        stateDir_(std::move(stateDir)),
        everyNamed_(std::move(everyNamed)) {}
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
  // The directory is opened first (the links of its path followed) and judged by what was
  // opened; the file is then made or opened in that very directory, so that a link swapped in
  // meanwhile changes nothing. Created owner-only, never through a link, always appended to.
  // O_NONBLOCK keeps a FIFO at the path from holding the run up; anything but a regular file of
  // the user's with a single name is left alone: another name of a file is another name of
  // config.json or a record as far as the trace can tell. So is a file mounted on its own, and
  // a file of the state directory reached by whatever name: opening one for appending changes
  // nothing before it is judged and closed again.
  bool open() {
    if (fd_ >= 0) return true;
    if (failed_) return false;
    failed_ = true;
    if (!everyNamed_.empty() && spells(path_, everyNamed_)) return false;
    auto slash = path_.rfind('/');
    std::string dirPath = slash == 0 ? "/" : path_.substr(0, slash);
    std::string name = path_.substr(slash + 1);
    Descriptor dir(::open(dirPath.c_str(), walkFlags));
    if (!dir) return false;
    const StateIdentities state = stateIdentities(stateDir_);
    if (insideStateDirectory(dir.get(), name, state, everyNamed_)) return false;
    int fd = ::openat(
        dir.get(), name.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1 || !sameMount(fd, dir.get()) ||
        state.holds(Identity{st.st_dev, st.st_ino})) {
      ::close(fd);
      return false;
    }
    failed_ = false;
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
  std::string everyNamed_;
  int fd_ = -1;
  std::int64_t pid_ = 0;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<Trace> systemTrace(Environment& env, std::string_view stateDir,
                                   std::string_view everyNamed) {
  auto where = env.variable("CORVENDALE_TRACE");
  if (!where || where->empty() || !path::isAbsolute(*where) ||
      where->find('\0') != std::string::npos) {
    return nullptr;
  }
  return std::make_unique<TraceFile>(std::move(*where), std::string(stateDir),
                                     std::string(everyNamed));
}

}  // namespace corvendale::platform
