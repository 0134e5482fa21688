#include "workflow/connect.h"

#include <string>

#include "platform/path.h"
#include "state/config.h"
#include "state/owner_only.h"
#include "workflow/commit.h"
#include "workflow/decision_table.h"
#include "workflow/frame.h"
#include "workflow/sweep.h"

namespace corvendale::workflow {

namespace {

// Everything between opening the lock file and closing it.
output underLock(platform::file& lockFile, const std::string& lockPath, std::string_view stateDir,
                 service::client& c, const invocation& inv, platform::services& sys) {
  if (auto checked = sys.files.secure(lockPath, platform::wantDirectory::no); !checked) {
    return failure(checked.error());
  }
  // Whatever the reason the lock is refused, another run is the likely holder; the caller retries.
  if (!lockFile.lock()) return templates::busy;

  state::store store(sys, std::string(stateDir));
  auto cfg = store.read();
  if (!cfg) return failure(cfg.error());
  frame f{.stateDir = stateDir, .sys = sys, .client = c, .store = store, .cfg = *cfg};

  const std::string& chosen = inv.opts.setDefaultStorage;
  if (!chosen.empty()) {
    cfg->DefaultStorage = chosen;
    return commit(f, {.Status = "default_storage_set", .DefaultStorage = chosen});
  }

  const std::int64_t now = platform::unixSeconds(sys.time.now());
  const bool cleanupPending = sweep(f, inv.opts.project, inv.app.Environment, now);
  output answer = decide(f, inv, now);
  answer.CleanupPending = cleanupPending;
  return answer;
}

}  // namespace

output connect(std::string_view stateDir, service::client& c, const invocation& inv,
               platform::services& sys) {
  if (auto made = state::directory(sys.files, stateDir); !made) {
    return failure(made.error());
  }
  const std::string lockPath = platform::path::join(stateDir, "config.lock");
  auto lockFile = sys.files.create(lockPath, platform::exclusive::no);
  if (!lockFile) return failure(lockFile.error());

  output answer = underLock(**lockFile, lockPath, stateDir, c, inv, sys);
  // Closing releases the lock, so it comes after every save and after the answer is complete.
  if (auto closed = (*lockFile)->close(); !closed) return failure(closed.error());
  return answer;
}

}  // namespace corvendale::workflow
