#include "workflow/decision_table.h"

#include <optional>
#include <string>

#include "workflow/attempt.h"
#include "workflow/commit.h"
#include "workflow/forget.h"
#include "workflow/report.h"
#include "workflow/resume.h"
#include "workflow/reuse.h"
#include "workflow/start.h"
#include "workflow/token.h"

namespace corvendale::workflow {

Output decide(Frame& f, std::int64_t now, bool& cleanup) {
  const Options& o = f.inv.opts;
  // Both of the project's maps exist from here on, so every save writes them.
  f.cfg.projects.ensure(f.project());
  f.cfg.pending.ensure(f.project());
  const std::string connection = f.cfg.projects.find(f.project(), f.environment()).value_or("");
  // A copy: clearing deletes the entry it came from.
  std::optional<state::Pending> live = f.cfg.pending.find(f.project(), f.environment());

  // Ending the attempt saves the configuration before it removes the record: a record that
  // cannot be removed now (a credential store out of reach) is left for a later run, and the
  // run goes on.
  if (live && (live->expired(now) || o.disconnect)) {
    auto cleared = clearAttempt(f, *live, f.project(), f.environment());
    if (!cleared) return failure(cleared.error());
    if (*cleared) cleanup = true;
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
  if (!o.forget.empty()) return forget(f, cleanup);
  if (o.storage.empty() && o.use.empty()) {
    Output answer = report(f, connection, live);
    return o.token ? withToken(f, std::move(answer)) : answer;
  }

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
  return start(f, connection, *storage);
}

}  // namespace corvendale::workflow
