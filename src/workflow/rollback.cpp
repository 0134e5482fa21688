#include "workflow/rollback.h"

#include <string>

namespace corvendale::workflow {

namespace {
bool namesAttempt(const state::config& c, const std::string& id) {
  for (const auto& [project, inner] : c.Pending) {
    if (!inner) continue;
    for (const auto& [environment, q] : *inner) {
      if (q.ID == id) return true;
    }
  }
  return false;
}
}  // namespace

output rollback(frame& f, const state::record& written, const error& saveError) {
  // The file on disk decides: the save may have landed although it reported an error.
  auto onDisk = f.store.read();
  if (!onDisk) return failure(onDisk.error());
  if (onDisk->Connections.contains(written.id) || namesAttempt(*onDisk, written.id)) {
    return failure(saveError);
  }
  if (auto removed = written.remove(f.sys, f.stateDir); !removed) {
    return failure(removed.error());
  }
  return failure(saveError);
}

}  // namespace corvendale::workflow
