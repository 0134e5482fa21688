/*
 * Keeps a simulated disk in memory that can tell what a power cut might leave of it. The disk is a
 * log of changes, each marked durable or not; an operation on a path replays the log to get the
 * live tree, checks the path against it, and appends its own change. Flushing a file makes its
 * bytes durable, and syncing a directory does so for the names in it. crashStates replays the same
 * log with changes that are not durable left out. A hook runs ahead of the operations, so a test
 * can step in between two of them.
 */
#include "testing/crash_file_system.h"

#include <algorithm>
#include <optional>
#include <set>

namespace corvendale::testkit {

namespace {

enum class Kind { link, unlink, rename, data };

// One change of the disk, as it was made: a name linked to a node in a directory, a name
// removed, a name renamed within a directory, or bytes appended to a file. Nodes are never
// reused, so a change can be replayed without the ones before it.
struct Change {
  Kind kind;
  int node;  // the directory of a link, unlink or rename; the file of data
  std::string name, to;
  int child = -1;  // what a link names
  std::string bytes;
  // Set by a sync and not cleared again. A durable change is part of every state that crashStates
  // returns.
  bool durable = false;
};

Error missing(std::string_view what, std::string_view path) {
  return Error::system(ErrorKind::notFound,
                       std::string(what) + " " + std::string(path) + ": No such file or directory");
}

}  // namespace

struct CrashFileSystem::Disk {
  std::vector<bool> isDirectory{true};  // node 0 is the root
  std::vector<Change> changes;

  // The disk the kept changes make, in their order.
  struct State {
    // A linked directory has a key in entries and a linked file has one in bytes, even while they
    // are empty. treeOf tells the two apart by that.
    std::map<int, std::map<std::string, int>> entries;
    std::map<int, std::string> bytes;
  };
  // keep is given the index of a change and decides whether it counts. A change left out is
  // skipped, not undone, so the later ones must cope with a state that lacks it.
  template <class Keep>
  State replay(Keep keep) const {
    State s;
    // Makes the root's key, so that a path can be looked up even before the first change.
    s.entries[0];
    for (std::size_t i = 0; i < changes.size(); ++i) {
      if (!keep(i)) continue;
      const Change& c = changes[i];
      switch (c.kind) {
        case Kind::link:
          s.entries[c.node][c.name] = c.child;
          // The bare subscripts below create the key of the child, so that an empty directory or
          // file exists in the state.
          if (isDirectory[static_cast<std::size_t>(c.child)]) {
            s.entries[c.child];
          } else {
            s.bytes[c.child];
          }
          break;
        case Kind::unlink:
          // Has no effect when the link itself was left out of the replay. The node's own contents
          // stay in the state, but no name leads to them.
          s.entries[c.node].erase(c.name);
          break;
        case Kind::rename: {
          auto& dir = s.entries[c.node];
          // The old name is missing when its link was left out; the rename then does nothing, and
          // whatever held the new name stays. Otherwise the new name is overwritten in the same
          // step, so a replaced file is seen either old or new.
          if (auto it = dir.find(c.name); it != dir.end()) {
            int moved = it->second;
            dir.erase(it);
            dir[c.to] = moved;
          }
          break;
        }
        case Kind::data:
          // Writes are appended in log order, so a lost one closes up: of the writes ab, cd and ef
          // without the middle one, the file holds abef.
          s.bytes[c.node] += c.bytes;
          break;
      }
    }
    return s;
  }
  State live() const {
    return replay([](std::size_t) { return true; });
  }

  // Walks down from the root with a list of directories still to visit, so nodes without a name,
  // such as removed files, do not appear. The root itself is not listed; a file b in a directory a
  // appears as /a/b.
  static DiskTree treeOf(const State& s) {
    DiskTree t;
    std::vector<std::pair<int, std::string>> todo{{0, ""}};
    while (!todo.empty()) {
      auto [node, path] = todo.back();
      todo.pop_back();
      auto it = s.entries.find(node);
      if (it == s.entries.end()) continue;
      for (const auto& [name, child] : it->second) {
        std::string p = path + "/" + name;
        auto b = s.bytes.find(child);
        if (b != s.bytes.end()) {
          t.paths[p] = {.directory = false, .bytes = b->second};
        } else {
          t.paths[p] = {.directory = true};
          todo.emplace_back(child, p);
        }
      }
    }
    return t;
  }

  // Where a path lies now: the node of its directory and its last name; none when a directory
  // on the way is missing.
  struct Place {
    int dir;
    std::string name;
    std::optional<int> node;  // what the name holds, if anything
  };
  // Goes down one name at a time. For /a/b it finds a in the root, moves into that node, and
  // returns it as dir with the name b. A last name that does not exist is not a failure: the place
  // comes back without a node, which is what makeDir and create need.
  std::optional<Place> locate(const State& s, std::string_view given) const {
    // Windows' path join puts a backslash where POSIX puts a slash: either separates.
    std::string path(given);
    std::replace(path.begin(), path.end(), '\\', '/');
    // There is no working directory here, so an empty or relative path lies nowhere.
    if (path.empty() || path.front() != '/') return std::nullopt;
    int dir = 0;
    std::string_view rest = std::string_view(path).substr(1);
    while (true) {
      auto slash = rest.find('/');
      std::string part(rest.substr(0, slash));
      auto entries = s.entries.find(dir);
      if (entries == s.entries.end()) return std::nullopt;
      auto found = entries->second.find(part);
      if (slash == std::string_view::npos) {
        Place p{.dir = dir, .name = part, .node = std::nullopt};
        if (found != entries->second.end()) p.node = found->second;
        return p;
      }
      if (found == entries->second.end() || !isDirectory[static_cast<std::size_t>(found->second)])
        return std::nullopt;
      dir = found->second;
      rest = rest.substr(slash + 1);
    }
  }

  // The number is the index just filled: with only the root present, the first call returns 1.
  int fresh(bool directory) {
    isDirectory.push_back(directory);
    return static_cast<int>(isDirectory.size()) - 1;
  }
  void change(Change c) { changes.push_back(std::move(c)); }
  // Covers links, unlinks and renames in this one directory. The bytes of its files keep their own
  // mark, so a new file needs a flush as well as this to survive a crash whole.
  void syncEntries(int dir) {
    for (auto& c : changes) {
      if (c.kind != Kind::data && c.node == dir) c.durable = true;
    }
  }
  void syncBytes(int file) {
    for (auto& c : changes) {
      if (c.kind == Kind::data && c.node == file) c.durable = true;
    }
  }
};

namespace {

class CrashFile final : public platform::File {
 public:
  CrashFile(CrashFileSystem& fs, int node) : fs_(fs), node_(node) {}
  // The bytes are visible to readers at once but stay open to loss until flush marks them.
  Result<void> write(std::string_view bytes) override {
    fs_.call();
    fs_.disk().change({.kind = Kind::data, .node = node_, .bytes = std::string(bytes)});
    return {};
  }
  Result<void> flush() override {
    fs_.call();
    fs_.disk().syncBytes(node_);
    return {};
  }
  Result<void> close() override {
    // A repeated close returns ahead of the hook, so it does not count as a further call.
    if (closed_) return {};
    fs_.call();
    closed_ = true;
    return {};
  }
  // Succeeds at once and keeps nobody out; its only effect is to run the hook.
  Result<void> lock() override {
    fs_.call();
    return {};
  }

 private:
  // Every operation goes back to the file system's log, so a file must not outlive the
  // CrashFileSystem that opened it.
  CrashFileSystem& fs_;
  int node_;
  bool closed_ = false;
};

}  // namespace

// Starts a disk from a tree, for example one that crashStates returned, with everything in it
// durable, as it would be after a restart.
CrashFileSystem::CrashFileSystem(const DiskTree& tree) : disk_(std::make_unique<Disk>()) {
  // Parents sort before what they hold.
  std::map<std::string, int> nodes{{"", 0}};
  for (const auto& [path, entry] : tree.paths) {
    auto slash = path.rfind('/');
    // For /a/b the parent is /a, and for /a it is the empty string, the key of the root. at()
    // throws when the tree lacks the parent or holds a file in its place.
    int parent = nodes.at(path.substr(0, slash));
    int node = disk_->fresh(entry.directory);
    disk_->change({.kind = Kind::link,
                   .node = parent,
                   .name = path.substr(slash + 1),
                   .child = node,
                   .durable = true});
    // An empty file needs no data change, because replaying its link already gives it empty bytes.
    if (entry.directory) {
      nodes[path] = node;
    } else if (!entry.bytes.empty()) {
      disk_->change({.kind = Kind::data, .node = node, .bytes = entry.bytes, .durable = true});
    }
  }
}

// Defaulted here and not in the class, because the unique_ptr needs the complete Disk to delete
// it.
CrashFileSystem::~CrashFileSystem() = default;

// Runs before the operation looks at the disk, so a hook that asks for crashStates sees what the
// earlier calls left and nothing of the coming one.
void CrashFileSystem::call() {
  if (beforeCall) beforeCall();
}

DiskTree CrashFileSystem::now() const {
  return Disk::treeOf(disk_->live());
}

// Returns the tree with every change landed, the tree with only the durable ones, and one tree for
// each other change lost on its own; equal trees are kept once. Not every combination is tried:
// three changes that are not durable give at most five trees, where all subsets would be eight.
std::vector<DiskTree> CrashFileSystem::crashStates() const {
  const auto& changes = disk_->changes;
  std::vector<DiskTree> out;
  auto add = [&](DiskTree t) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  };
  add(now());
  add(Disk::treeOf(disk_->replay([&](std::size_t i) { return changes[i].durable; })));
  for (std::size_t lost = 0; lost < changes.size(); ++lost) {
    if (changes[lost].durable) continue;
    // Changes after the lost one still apply, as a disk may write a later change before an earlier
    // one.
    add(Disk::treeOf(disk_->replay([&](std::size_t i) { return i != lost; })));
  }
  return out;
}

Result<void> CrashFileSystem::makeDir(std::string_view path) {
  call();
  auto s = disk_->live();
  auto at = disk_->locate(s, path);
  if (!at) return fail(missing("mkdir", path));
  if (at->node) {
    return fail(Error::system(ErrorKind::alreadyExists, "mkdir " + std::string(path) + ": exists"));
  }
  disk_->change(
      {.kind = Kind::link, .node = at->dir, .name = at->name, .child = disk_->fresh(true)});
  return {};
}

Result<std::unique_ptr<platform::File>> CrashFileSystem::create(std::string_view path,
                                                                platform::Exclusive mode) {
  call();
  auto s = disk_->live();
  auto at = disk_->locate(s, path);
  if (!at) return fail(missing("open", path));
  if (at->node) {
    if (mode == platform::Exclusive::yes) {
      return fail(
          Error::system(ErrorKind::alreadyExists, "open " + std::string(path) + ": exists"));
    }
    if (disk_->isDirectory[static_cast<std::size_t>(*at->node)]) {
      return fail(Error::system(ErrorKind::other, "open " + std::string(path) + ": a directory"));
    }
    // An existing file is opened without being emptied, and what is written goes after its old
    // bytes.
    return std::unique_ptr<platform::File>(std::make_unique<CrashFile>(*this, *at->node));
  }
  int node = disk_->fresh(false);
  disk_->change({.kind = Kind::link, .node = at->dir, .name = at->name, .child = node});
  return std::unique_ptr<platform::File>(std::make_unique<CrashFile>(*this, node));
}

// No owners or modes are kept here, so only the type is compared, and a wrong one is answered with
// permissionDenied.
Result<void> CrashFileSystem::secure(std::string_view path, platform::WantDirectory want) {
  call();
  auto s = disk_->live();
  auto at = disk_->locate(s, path);
  if (!at || !at->node) return fail(missing("stat", path));
  bool directory = disk_->isDirectory[static_cast<std::size_t>(*at->node)];
  if (directory != (want == platform::WantDirectory::yes)) {
    return fail(permissionDenied("type of " + std::string(path)));
  }
  return {};
}

Result<std::string> CrashFileSystem::readSecure(std::string_view path, std::size_t limit) {
  call();
  auto s = disk_->live();
  auto at = disk_->locate(s, path);
  if (!at || !at->node) return fail(missing("open", path));
  if (disk_->isDirectory[static_cast<std::size_t>(*at->node)]) {
    return fail(permissionDenied("type of " + std::string(path)));
  }
  const std::string& bytes = s.bytes[*at->node];
  // The limit is inclusive: a file of exactly limit bytes is still returned.
  if (bytes.size() > limit) {
    return fail(Error::system(ErrorKind::other, std::string(path) + ": larger than allowed"));
  }
  return bytes;
}

Result<std::vector<std::string>> CrashFileSystem::list(std::string_view path) {
  call();
  auto s = disk_->live();
  auto at = disk_->locate(s, path);
  // A missing path and a path to a file get the same notFound answer.
  if (!at || !at->node || !disk_->isDirectory[static_cast<std::size_t>(*at->node)]) {
    return fail(missing("list", path));
  }
  std::vector<std::string> names;
  for (const auto& [name, node] : s.entries[*at->node]) names.push_back(name);
  return names;
}

Result<void> CrashFileSystem::rename(std::string_view from, std::string_view to) {
  call();
  auto s = disk_->live();
  auto source = disk_->locate(s, from);
  auto target = disk_->locate(s, to);
  if (!source || !source->node || !target) return fail(missing("rename", from));
  // A change names a single directory node, so a move between directories cannot be recorded.
  if (source->dir != target->dir) {
    return fail(invalidArgument("rename " + std::string(from) + ": another directory"));
  }
  // The sync that follows also makes the earlier links in this directory durable, but not the
  // bytes of the renamed file. If those were not flushed before, a crash state can show the new
  // name on an empty file.
  disk_->change(
      {.kind = Kind::rename, .node = source->dir, .name = source->name, .to = target->name});
  // The seam's rename makes itself durable: its directory is synced.
  disk_->syncEntries(source->dir);
  return {};
}

Result<void> CrashFileSystem::removeFile(std::string_view path) {
  call();
  auto s = disk_->live();
  auto at = disk_->locate(s, path);
  if (!at || !at->node) return fail(missing("unlink", path));
  if (disk_->isDirectory[static_cast<std::size_t>(*at->node)]) {
    return fail(Error::system(ErrorKind::other, "unlink " + std::string(path) + ": a directory"));
  }
  // Until the directory is synced this unlink can be lost, and a crash state then shows the file
  // again with its bytes.
  disk_->change({.kind = Kind::unlink, .node = at->dir, .name = at->name});
  return {};
}

Result<void> CrashFileSystem::removeDir(std::string_view path) {
  call();
  auto s = disk_->live();
  auto at = disk_->locate(s, path);
  if (!at || !at->node) return fail(missing("rmdir", path));
  if (!disk_->isDirectory[static_cast<std::size_t>(*at->node)]) {
    return fail(
        Error::system(ErrorKind::other, "rmdir " + std::string(path) + ": not a directory"));
  }
  if (!s.entries[*at->node].empty()) {
    return fail(Error::system(ErrorKind::other, "rmdir " + std::string(path) + ": not empty"));
  }
  // Once the parent is synced the directory is gone, whatever became of the unlinks inside it,
  // since no name leads to its node any more. Before that it can come back.
  disk_->change({.kind = Kind::unlink, .node = at->dir, .name = at->name});
  return {};
}

Result<void> CrashFileSystem::syncDirectory(std::string_view path) {
  call();
  auto s = disk_->live();
  auto at = disk_->locate(s, path);
  if (!at || !at->node || !disk_->isDirectory[static_cast<std::size_t>(*at->node)]) {
    return fail(missing("fsync", path));
  }
  // Covers the names inside the directory, not its own name, which is a link in its parent and
  // needs a sync there.
  disk_->syncEntries(*at->node);
  return {};
}

}  // namespace corvendale::testkit
