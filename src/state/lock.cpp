/*
 * Forwards the steps of the state lock to the platform's file system and the open lock file, and
 * passes their errors on.
 */
#include "state/lock.h"

#include <utility>

#include "platform/path.h"

namespace corvendale::state {

Result<Lock> Lock::open(platform::FileSystem& files, std::string_view stateDir) {
  std::string path = platform::path::join(stateDir, "config.lock");
  auto file = files.create(path, platform::Exclusive::no);
  if (!file) return fail(file.error());
  return Lock(files, std::move(path), std::move(*file));
}

Result<void> Lock::check() {
  return files_->secure(path_, platform::WantDirectory::no);
}

Result<void> Lock::take() {
  return file_->lock();
}

Result<void> Lock::stillHeld() {
  auto held = file_->inPlace();
  // Nothing resets this, so lost() stays true even if a later check succeeds.
  if (!held) lost_ = true;
  return held;
}

}  // namespace corvendale::state
