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
Output underLock(platform::File& lockFile, const std::string& lockPath, std::string_view stateDir,
                 service::Client& c, const Invocation& inv, platform::Services& services) {
  if (auto checked = services.files.secure(lockPath, platform::WantDirectory::no); !checked) {
    return failure(checked.error());
  }
  // Whatever the reason the lock is refused, another run is the likely holder; the caller retries.
  // The reason is not part of the answer, so the trace is the one place that keeps it.
  if (auto locked = lockFile.lock(); !locked) {
    services.trace.line("lock: refused, answering busy: " + locked.error().text());
    return templates::busy;
  }
  if (services.trace.enabled()) services.trace.line("lock: held on " + lockPath);

  state::Store store(services, std::string(stateDir));
  auto cfg = store.read();
  if (!cfg) return failure(cfg.error());
  if (services.trace.enabled()) {
    services.trace.line("config: " + std::to_string(cfg->projects.size()) + " projects, " +
                        std::to_string(cfg->connections.size()) + " connections, " +
                        std::to_string(cfg->pending.size()) +
                        " projects with attempts, default storage " +
                        (cfg->defaultStorage.empty() ? "none" : cfg->defaultStorage));
  }
  Frame f{.stateDir = stateDir, .services = services, .client = c, .store = store, .cfg = *cfg};

  const std::string& chosen = inv.opts.setDefaultStorage;
  if (!chosen.empty()) {
    cfg->defaultStorage = chosen;
    return commit(f, {.status = "default_storage_set", .defaultStorage = chosen});
  }

  const std::int64_t now = platform::unixSeconds(services.time.now());
  const bool cleanupPending = sweep(f, inv.opts.project, inv.app.environment, now);
  Output answer = decide(f, inv, now);
  answer.cleanupPending = cleanupPending;
  return answer;
}

}  // namespace

Output connect(std::string_view stateDir, service::Client& c, const Invocation& inv,
               platform::Services& services) {
  if (auto made = state::directory(services.files, stateDir); !made) {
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
