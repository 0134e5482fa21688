#include "workflow/connect.h"

#include <string>
#include <vector>

#include "platform/path.h"
#include "state/config.h"
#include "state/owner_only.h"
#include "workflow/frame.h"
#include "workflow/pending.h"
#include "workflow/reuse.h"
#include "workflow/start.h"

namespace corvendale::workflow {

front::output commit(frame& f, front::output answer) {
  if (auto saved = f.store.save(f.cfg); !saved) return front::failure(saved.error());
  return answer;
}

std::string expectedAccount(platform::environment& env) {
  return env.variable("CORVENDALE_EXPECTED_QO_ID").value_or("");
}

namespace {

// An attempt is over from the second its expiry is reached.
bool expired(const state::pending& q, std::int64_t now) {
  return q.Expires <= now;
}

// Ends the expired attempts of every pair but the run's own. A removal that fails is left for a
// later run; the result says whether any failed.
bool sweep(frame& f, const std::string& project, const std::string& environment, std::int64_t now) {
  struct due {
    std::string project, environment;
    state::pending entry;
  };
  // Collected first: clearing deletes entries from the maps being visited.
  std::vector<due> ended;
  for (const auto& [p, inner] : f.cfg.Pending) {
    if (!inner) continue;
    for (const auto& [e, q] : *inner) {
      if (expired(q, now) && !(p == project && e == environment)) ended.push_back({p, e, q});
    }
  }
  bool failed = false;
  for (const auto& d : ended) {
    if (!pending::clear(d.entry, f, d.project, d.environment)) failed = true;
  }
  return failed;
}

template <class V>
std::map<std::string, V>& innerOf(std::map<std::string, state::inner<V>>& outer,
                                  const std::string& key) {
  auto& slot = outer[key];
  if (!slot) slot.emplace();
  return *slot;
}

front::output report(frame& f, const std::string& connection, const state::pending& live) {
  if (!connection.empty()) {
    auto known = f.cfg.Connections.find(connection);
    return {.Status = "configured",
            .Connection = connection,
            .Storage = known == f.cfg.Connections.end() ? std::string() : known->second.Storage,
            .Expires = live.Expires};
  }
  if (!live.ID.empty()) return pending::waiting(live, {});
  return {.Status = "unconfigured", .DefaultStorage = f.cfg.DefaultStorage};
}

// The run's own attempt and the decision table, after the sweep.
front::output decide(frame& f, const invocation& inv, std::int64_t now) {
  const front::options& o = inv.opts;
  const std::string& environment = inv.app.Environment;
  auto& projects = innerOf(f.cfg.Projects, o.project);
  innerOf(f.cfg.Pending, o.project);

  const auto mapped = projects.find(environment);
  const std::string connection = mapped == projects.end() ? std::string() : mapped->second;
  state::pending live;  // a copy: clearing deletes the entry it came from
  {
    const auto& attempts = *f.cfg.Pending[o.project];
    if (auto it = attempts.find(environment); it != attempts.end()) live = it->second;
  }

  if (!live.ID.empty() && (expired(live, now) || o.disconnect)) {
    if (auto cleared = pending::clear(live, f, o.project, environment); !cleared) {
      return front::failure(cleared.error());
    }
    if (o.resume) return templates::expired;
    live = {};
  }
  const bool isLive = !live.ID.empty();

  if (o.disconnect) {
    innerOf(f.cfg.Projects, o.project).erase(environment);
    return commit(f, templates::disconnected);
  }
  if (o.resume) {
    if (!isLive) return templates::noAttempt;
    return pending::finish(live, f, inv.app, o.project);
  }
  if (o.storage.empty() && o.use.empty()) return report(f, connection, live);

  std::string storage = o.storage;
  if (storage == "default") {
    storage = f.cfg.DefaultStorage;
    if (storage.empty()) return templates::storageRequired;
  }
  if (isLive) {
    if (!o.use.empty() || storage != live.Storage) {
      auto answer = templates::confirmationRequired;
      answer.Storage = live.Storage;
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

// Everything between opening the lock file and closing it.
front::output underLock(platform::file& lockFile, const std::string& lockPath,
                        std::string_view stateDir, service::client& c, const invocation& inv,
                        platform::services& sys) {
  if (auto checked = sys.files.secure(lockPath, platform::wantDirectory::no); !checked) {
    return front::failure(checked.error());
  }
  // Whatever the reason the lock is refused, another run is the likely holder; the caller retries.
  if (!lockFile.lock()) return templates::busy;

  state::store store(sys, std::string(stateDir));
  auto cfg = store.read();
  if (!cfg) return front::failure(cfg.error());
  frame f{.stateDir = stateDir, .sys = sys, .client = c, .store = store, .cfg = *cfg};

  const std::string& chosen = inv.opts.setDefaultStorage;
  if (!chosen.empty()) {
    cfg->DefaultStorage = chosen;
    return commit(f, {.Status = "default_storage_set", .DefaultStorage = chosen});
  }

  const std::int64_t now = platform::unixSeconds(sys.time.now());
  const bool cleanupPending = sweep(f, inv.opts.project, inv.app.Environment, now);
  front::output answer = decide(f, inv, now);
  answer.CleanupPending = cleanupPending;
  return answer;
}

}  // namespace

front::output connect(std::string_view stateDir, service::client& c, const invocation& inv,
                      platform::services& sys) {
  if (auto made = state::directory(sys.files, stateDir); !made) {
    return front::failure(made.error());
  }
  const std::string lockPath = platform::path::join(stateDir, "config.lock");
  auto lockFile = sys.files.create(lockPath, platform::exclusive::no);
  if (!lockFile) return front::failure(lockFile.error());

  front::output answer = underLock(**lockFile, lockPath, stateDir, c, inv, sys);
  // Closing releases the lock, so it comes after every save and after the answer is complete.
  if (auto closed = (*lockFile)->close(); !closed) return front::failure(closed.error());
  return answer;
}

}  // namespace corvendale::workflow
