#include "workflow/connect.h"

#include <string>

#include "state/config.h"
#include "state/later_removal.h"
#include "state/lock.h"
#include "state/owner_only.h"
#include "state/temporaries.h"
#include "workflow/commit.h"
#include "workflow/decision_table.h"
#include "workflow/frame.h"
#include "workflow/sweep.h"

namespace corvendale::workflow {

namespace {

Output decideLocked(Frame& f) {
  // The command line allows only a storage's word here.
  if (auto chosen = valueNamed<state::Storage>(f.inv.opts.setDefaultStorage)) {
    f.cfg.defaultStorage = chosen;
    return commit(f, {.status = Status::defaultStorageSet, .defaultStorage = chosen});
  }
  const std::int64_t now = platform::unixSeconds(f.services.time.now());
  bool cleanupPending = sweep(f, now);
  Output answer = decide(f, now, cleanupPending);
  // A record the run wrote and could not keep may have been left for a later run as well.
  answer.cleanupPending = answer.cleanupPending || cleanupPending;
  return answer;
}

// Everything between opening the lock file and closing it.
Output underLock(state::Lock& lock, std::string_view stateDir, service::Client& c,
                 const Invocation& inv, platform::Services& services) {
  if (auto checked = lock.check(); !checked) return failure(checked.error());
  // Whatever the reason the lock is refused (a lock file replaced before it was locked
  // included), another run is the likely holder; the caller retries. The reason is not part of
  // the answer, so the trace is the one place that keeps it.
  if (auto taken = lock.take(); !taken) {
    services.trace.line("lock: refused, answering busy: " + taken.error().text());
    return templates::busy();
  }
  if (services.trace.enabled()) services.trace.line("lock: held on " + lock.path());

  state::Store store(services, std::string(stateDir));
  store.guard(lock);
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
  Frame f{.inv = inv,
          .stateDir = stateDir,
          .services = services,
          .client = c,
          .store = store,
          .cfg = *cfg};

  Output answer = decideLocked(f);
  // The lock file went while the run held it, so another run may be at work: whatever this run
  // did not save is for the caller to try again.
  if (lock.lost()) {
    services.trace.line("lock: config.lock was deleted or replaced while held, answering busy");
    return templates::busy();
  }
  // Only a holder of the lock writes temporaries, so those present now are leftovers of killed
  // runs; a run that saved cleans them up (a report, which saves nothing, stays as fast).
  if (store.saved()) {
    state::removeStaleTemporaries(services, stateDir, *cfg);
    // Records left by earlier runs go once this run has saved: what config.json names is then
    // what the run holds, which a failed save after it would change. A run that could not remove
    // something itself has just met a storage that fails and leaves the note to the next. What
    // still cannot go is said, as for the sweep, by every answer that may carry the flag.
    if (store.savedLast() && !answer.cleanupPending &&
        state::removeLeftovers(services, stateDir, *cfg) && inv.opts.setDefaultStorage.empty()) {
      answer.cleanupPending = true;
    }
  }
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
  auto lock = state::Lock::open(services.files, stateDir);
  if (!lock) return failure(lock.error());

  Output answer = underLock(*lock, stateDir, c, inv, services);
  // Closing releases the lock, so it comes after every save and after the answer is complete.
  if (auto closed = lock->close(); !closed) return failure(closed.error());
  return answer;
}

}  // namespace corvendale::workflow
