#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_system.h"

namespace corvendale::testkit {

// A disk as a power cut would find it: every path that can be reached from the root, each a
// directory or a file with its bytes.
struct DiskTree {
  struct Entry {
    bool directory = false;
    std::string bytes;
    bool operator==(const Entry&) const = default;
  };
  std::map<std::string, Entry> paths;  // absolute paths, "/" not listed
  bool operator==(const DiskTree&) const = default;
  bool has(const std::string& path) const { return paths.contains(path); }
};

// A file system in memory that knows what a power cut would keep, in the way storage engines
// test their own durability. A file's bytes are durable once the file is flushed; the entries of
// a directory (a name made, removed or renamed there) once that directory is synced, which a
// rename does for the directory it renames in (as the seam's contract says) and syncDirectory
// does on demand; nothing else is. So a directory made and never synced in its parent is lost
// with everything in it, whatever was flushed inside.
//
// Every call of the seam and of its open files first calls beforeCall, the test's crash point;
// crashStates() then gives the disks a power cut at that point could leave: nothing lost; every
// operation not yet durable lost; and each such operation lost alone (the others kept, in their
// order), without repeats. Paths are absolute, from "/" (a backslash separates as a slash does);
// every object passes secure() as owner-only.
// Renames stay within one directory, as atomic replacement makes them.
class CrashFileSystem final : public platform::FileSystem {
 public:
  // A disk that holds tree, all of it durable.
  explicit CrashFileSystem(const DiskTree& tree = {});
  ~CrashFileSystem() override;

  std::function<void()> beforeCall;

  // The disks a power cut now could leave (see above).
  std::vector<DiskTree> crashStates() const;
  // The disk as it is now, as if nothing were lost.
  DiskTree now() const;

  Result<void> makeDir(std::string_view path) override;
  Result<std::unique_ptr<platform::File>> create(std::string_view path,
                                                 platform::Exclusive mode) override;
  Result<void> secure(std::string_view path, platform::WantDirectory want) override;
  Result<std::string> readSecure(std::string_view path, std::size_t limit) override;
  Result<std::vector<std::string>> list(std::string_view path) override;
  Result<void> rename(std::string_view from, std::string_view to) override;
  Result<void> removeFile(std::string_view path) override;
  Result<void> removeDir(std::string_view path) override;
  Result<void> syncDirectory(std::string_view path) override;

  // The parts an open file works on.
  struct Disk;
  void call();
  Disk& disk() { return *disk_; }

 private:
  std::unique_ptr<Disk> disk_;
};

}  // namespace corvendale::testkit
