#include "workflow/decision_table.h"

#include <optional>
#include <string>

#include "workflow/commit.h"
#include "workflow/pending.h"
#include "workflow/report.h"
#include "workflow/reuse.h"
#include "workflow/start.h"

namespace corvendale::workflow {

Output decide(Frame& f, const Invocation& inv, std::int64_t now, bool& cleanup) {
  const Options& o = inv.opts;
  const std::string& environment = inv.app.environment;
  // Both of the project's maps exist from here on, so every save writes them.
  f.cfg.projects.ensure(o.project);
  f.cfg.pending.ensure(o.project);
  const std::string connection = f.cfg.projects.find(o.project, environment).value_or("");
  // A copy: clearing deletes the entry it came from.
  std::optional<state::Pending> live = f.cfg.pending.find(o.project, environment);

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
    } else if (auto dropped = pending::drop(f, o.project, environment); !dropped) {
      return failure(dropped.error());
    }
    if (o.resume) return templates::expired();
    live.reset();
  }

  if (o.disconnect) {
    f.cfg.projects.erase(o.project, environment);
    return commit(f, templates::disconnected());
  }
  if (o.resume) {
    if (!live) return templates::noAttempt();
    return pending::finish(*live, f, inv.app, o.project);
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
    return answerAgain(*live, f, environment);
  }
  if (!connection.empty() && !o.replace && o.use != connection) {
    return templates::confirmationRequired();
  }
  if (!o.use.empty()) return reuse(f, inv);
  if (kept) return failure(*kept);
  return start(f, inv.app, connection, *storage, o.project, environment);
}

}  // namespace corvendale::workflow
