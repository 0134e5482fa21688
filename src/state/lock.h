#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_system.h"

namespace corvendale::state {

// The state lock: an exclusive lock on the first byte of config.lock in the state directory, a
// file that is never written, truncated or deleted. A run opens it, checks it and takes it, and
// holds it until it closes it; closing, or destroying the Lock, releases it.
class Lock {
 public:
  // Opens config.lock, made owner-only when it is missing; an existing file is opened as it is,
  // for check() to judge. The error is the file system's.
  static Result<Lock> open(platform::FileSystem& files, std::string_view stateDir);

  // Accepts the lock file only when it is an owner-only file (no link, no directory).
  Result<void> check();
  // Takes the lock without waiting. Any error means that the lock cannot be had now: another run
  // holds it, or config.lock was replaced before it was locked.
  Result<void> take();
  // Succeeds while config.lock is still the file this lock holds. Once it fails (the file was
  // deleted or replaced, so another run may lock the new one), lost() is true.
  Result<void> stillHeld();
  bool lost() const { return lost_; }
  // Closes the lock file, which releases the lock; a second call does nothing and succeeds.
  Result<void> close() { return file_->close(); }

  // <state directory>/config.lock
  const std::string& path() const { return path_; }

 private:
  Lock(platform::FileSystem& files, std::string path, std::unique_ptr<platform::File> file)
      : files_(&files), path_(std::move(path)), file_(std::move(file)) {}

  platform::FileSystem* files_;
  std::string path_;
  std::unique_ptr<platform::File> file_;
  bool lost_ = false;
};

}  // namespace corvendale::state
