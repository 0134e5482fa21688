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
  f.cfg.connectionsOf(o.project);
  f.cfg.attemptsOf(o.project);
  const std::string connection = f.cfg.connectionOf(o.project, environment);
  // A copy: clearing deletes the entry it came from.
  state::Pending live = f.cfg.attemptOf(o.project, environment).value_or(state::Pending{});

  // An expired attempt whose record cannot be removed now (a credential store out of reach)
  // stays filed for a later run, as the sweep leaves those of other pairs, and the run goes on
  // without it; only a start, which would file a new attempt over it and so lose its record,
  // is refused. A live attempt that -disconnect cannot end stops the run.
  std::optional<Error> kept;
  if (!live.id.empty() && (pending::expired(live, now) || o.disconnect)) {
    if (auto removed = pending::record(live).remove(f.services, f.stateDir); !removed) {
      if (!pending::expired(live, now)) return failure(removed.error());
      kept = removed.error();
      cleanup = true;
    } else if (auto dropped = pending::drop(f, o.project, environment); !dropped) {
      return failure(dropped.error());
    }
    if (o.resume) return templates::expired();
    live = {};
  }
  const bool isLive = !live.id.empty();

  if (o.disconnect) {
    f.cfg.connectionsOf(o.project).erase(environment);
    return commit(f, templates::disconnected());
  }
  if (o.resume) {
    if (!isLive) return templates::noAttempt();
    return pending::finish(live, f, inv.app, o.project);
  }
  if (o.storage.empty() && o.use.empty()) return report(f, connection, live);

  std::string storage = o.storage;
  if (storage == "default") {
    storage = f.cfg.defaultStorage;
    if (storage.empty()) return templates::storageRequired();
  }
  if (isLive) {
    if (!o.use.empty() || storage != live.storage) {
      auto answer = templates::confirmationRequired();
      answer.storage = live.storage;
      return answer;
    }
    return answerAgain(live, f, environment);
  }
  if (!connection.empty() && !o.replace && o.use != connection) {
    return templates::confirmationRequired();
  }
  if (!o.use.empty()) return reuse(f, inv);
  if (kept) return failure(*kept);
  return start(f, inv.app, connection, storage, o.project, environment);
}

}  // namespace corvendale::workflow
