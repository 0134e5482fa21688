#include "workflow/decision_table.h"

#include <string>

#include "workflow/commit.h"
#include "workflow/pending.h"
#include "workflow/report.h"
#include "workflow/reuse.h"
#include "workflow/start.h"

namespace corvendale::workflow {

Output decide(Frame& f, const Invocation& inv, std::int64_t now) {
  const Options& o = inv.opts;
  const std::string& environment = inv.app.environment;
  // Both of the project's maps exist from here on, so every save writes them.
  f.cfg.connectionsOf(o.project);
  f.cfg.attemptsOf(o.project);
  const std::string connection = f.cfg.connectionOf(o.project, environment);
  // A copy: clearing deletes the entry it came from.
  state::Pending live = f.cfg.attemptOf(o.project, environment).value_or(state::Pending{});

  if (!live.id.empty() && (pending::expired(live, now) || o.disconnect)) {
    if (auto cleared = pending::clear(live, f, o.project, environment); !cleared) {
      return failure(cleared.error());
    }
    if (o.resume) return templates::expired;
    live = {};
  }
  const bool isLive = !live.id.empty();

  if (o.disconnect) {
    f.cfg.connectionsOf(o.project).erase(environment);
    return commit(f, templates::disconnected);
  }
  if (o.resume) {
    if (!isLive) return templates::noAttempt;
    return pending::finish(live, f, inv.app, o.project);
  }
  if (o.storage.empty() && o.use.empty()) return report(f, connection, live);

  std::string storage = o.storage;
  if (storage == "default") {
    storage = f.cfg.defaultStorage;
    if (storage.empty()) return templates::storageRequired;
  }
  if (isLive) {
    if (!o.use.empty() || storage != live.storage) {
      auto answer = templates::confirmationRequired;
      answer.storage = live.storage;
      return answer;
    }
    return answerAgain(live, f, environment);
  }
  if (!connection.empty() && !o.replace && o.use != connection) {
    return templates::confirmationRequired;
  }
  if (!o.use.empty()) return reuse(f, inv);
  return start(f, inv.app, connection, storage, o.project, environment);
}

}  // namespace corvendale::workflow
