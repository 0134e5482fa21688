#include "workflow/connect.h"

#include <string>

#include "platform/path.h"
#include "state/config.h"
#include "state/owner_only.h"
#include "state/temporaries.h"
#include "workflow/commit.h"
#include "workflow/decision_table.h"
#include "workflow/frame.h"
#include "workflow/sweep.h"

namespace corvendale::workflow {

namespace {

Output decideLocked(Frame& f, const Invocation& inv) {
  // The command line allows only a storage's word here.
  if (auto chosen = valueNamed<state::Storage>(inv.opts.setDefaultStorage)) {
    f.cfg.defaultStorage = chosen;
    return commit(f, {.status = Status::defaultStorageSet, .defaultStorage = chosen});
  }
  const std::int64_t now = platform::unixSeconds(f.services.time.now());
  bool cleanupPending = sweep(f, inv.opts.project, inv.app.environment, now);
  Output answer = decide(f, inv, now, cleanupPending);
  answer.cleanupPending = cleanupPending;
  return answer;
}

// Everything between opening the lock file and closing it.
Output underLock(platform::File& lockFile, const std::string& lockPath, std::string_view stateDir,
                 service::Client& c, const Invocation& inv, platform::Services& services) {
  if (auto checked = services.files.secure(lockPath, platform::WantDirectory::no); !checked) {
    return failure(checked.error());
  }
  // Whatever the reason the lock is refused (a lock file replaced before it was locked
  // included), another run is the likely holder; the caller retries. The reason is not part of
  // the answer, so the trace is the one place that keeps it.
  if (auto locked = lockFile.lock(); !locked) {
    services.trace.line("lock: refused, answering busy: " + locked.error().text());
    return templates::busy();
  }
  if (services.trace.enabled()) services.trace.line("lock: held on " + lockPath);

  state::Store store(services, std::string(stateDir));
  store.guard(lockFile);
  auto cfg = store.read();
  if (!cfg) return failure(cfg.error());
  if (services.trace.enabled()) {
    // The attempts themselves: a project whose attempts have ended keeps an empty entry.
    std::size_t attempts = 0;
    cfg->pending.forEach(
        [&](std::string_view, std::string_view, const state::Pending&) { ++attempts; });
    services.trace.line("config: " + std::to_string(cfg->projects.size()) + " projects, " +
                        std::to_string(cfg->connections.size()) + " connections, " +
                        std::to_string(attempts) + " pending attempts, default storage " +
                        std::string(cfg->defaultStorage ? wordOf(*cfg->defaultStorage) : "none"));
  }
  Frame f{.stateDir = stateDir, .services = services, .client = c, .store = store, .cfg = *cfg};

  Output answer = decideLocked(f, inv);
  // The lock file went while the run held it, so another run may be at work: whatever this run
  // did not save is for the caller to try again.
  if (store.lockLost()) {
    services.trace.line("lock: config.lock was deleted or replaced while held, answering busy");
    return templates::busy();
  }
  // Only a holder of the lock writes temporaries, so those present now are leftovers of killed
  // runs; a run that saved cleans them up (a report, which saves nothing, stays as fast).
  if (store.saved()) state::removeStaleTemporaries(services, stateDir, *cfg);
  return answer;
}

}  // namespace

Output connect(std::string_view stateDir, service::Client& c, const Invocation& inv,
               platform::Services& services) {
  if (auto made = state::ensureOwnerOnlyDirectory(services.files, stateDir); !made) {
    return failure(made.error());
  }
  if (services.trace.enabled()) {
    services.trace.line("state: " + std::string(stateDir) + " is owner-only");
  }
  const std::string lockPath = platform::path::join(stateDir, "config.lock");
  auto lockFile = services.files.create(lockPath, platform::Exclusive::no);
  if (!lockFile) return failure(lockFile.error());

  Output answer = underLock(**lockFile, lockPath, stateDir, c, inv, services);
  // Closing releases the lock, so it comes after every save and after the answer is complete.
  if (auto closed = (*lockFile)->close(); !closed) return failure(closed.error());
  return answer;
}

}  // namespace corvendale::workflow
