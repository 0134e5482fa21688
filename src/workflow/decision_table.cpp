#include "workflow/decision_table.h"

#include <optional>
#include <string>

#include "workflow/attempt.h"
#include "workflow/commit.h"
#include "workflow/report.h"
#include "workflow/resume.h"
#include "workflow/reuse.h"
#include "workflow/start.h"

namespace corvendale::workflow {

Output decide(Frame& f, std::int64_t now, bool& cleanup) {
  const Options& o = f.inv.opts;
  // Both of the project's maps exist from here on, so every save writes them.
  f.cfg.projects.ensure(f.project());
  f.cfg.pending.ensure(f.project());
  const std::string connection = f.cfg.projects.find(f.project(), f.environment()).value_or("");
  // A copy: clearing deletes the entry it came from.
  std::optional<state::Pending> live = f.cfg.pending.find(f.project(), f.environment());

  // An expired attempt whose record cannot be removed now (a credential store out of reach)
  // stays filed for a later run, as the sweep leaves those of other pairs, and the run goes on
  // without it; only a start, which would file a new attempt over it and so lose its record,
  // is refused. A live attempt that -disconnect cannot end stops the run.
  std::optional<Error> kept;
  if (live && (live->expired(now) || o.disconnect)) {
    if (auto removed = live->record().remove(f.services, f.stateDir); !removed) {
      if (!live->expired(now)) return failure(removed.error());
      kept = removed.error();
      cleanup = true;
    } else if (auto dropped = dropAttempt(f, f.project(), f.environment()); !dropped) {
      return failure(dropped.error());
    }
    if (o.resume) return templates::expired();
    live.reset();
  }

  if (o.disconnect) {
    f.cfg.projects.erase(f.project(), f.environment());
    return commit(f, templates::disconnected());
  }
  if (o.resume) {
    if (!live) return templates::noAttempt();
    return resume(f, *live);
  }
  if (o.storage.empty() && o.use.empty()) return report(f, connection, live);

  // -storage default stands for the configured default storage from here on.
  std::optional<state::Storage> storage = valueNamed<state::Storage>(o.storage);
  if (o.storage == defaultStorageWord) {
    storage = f.cfg.defaultStorage;
    if (!storage) return templates::storageRequired();
  }
  if (live) {
    if (!o.use.empty() || storage != live->storage) {
      auto answer = templates::confirmationRequired();
      answer.storage = live->storage;
      return answer;
    }
    return answerAgain(f, *live);
  }
  if (!connection.empty() && !o.replace && o.use != connection) {
    return templates::confirmationRequired();
  }
  if (!o.use.empty()) return reuse(f);
  if (kept) return failure(*kept);
  return start(f, connection, *storage);
}

}  // namespace corvendale::workflow
