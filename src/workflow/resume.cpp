#include <string>

#include "base/identifier.h"
#include "state/records.h"
#include "workflow/pending.h"
#include "workflow/start.h"

namespace corvendale::workflow::pending {

namespace {

const front::output changed{.Status = "changed"};
const front::output restartRequired{.Status = "restart_required"};

bool isFinalWord(std::string_view status) {
  return status == "denied" || status == "expired" || status == "invalid" || status == "conflict" ||
         status == "consumed";
}

std::string currentConnection(const state::config& c, std::string_view project,
                              std::string_view environment) {
  auto p = c.Projects.find(std::string(project));
  if (p == c.Projects.end() || !p->second) return {};
  auto e = p->second->find(std::string(environment));
  return e == p->second->end() ? std::string() : e->second;
}

// The code has been used up by now: whatever fails from here on, only a new attempt can lead to
// a connection.
front::output connectWith(const state::pending& q, frame& f, const loaded& l,
                          const service::App& app, std::string_view project,
                          std::string_view code) {
  auto token = f.client.exchange(l.app, l.opened.Verifier, code);
  if (!token) return restartRequired;
  if (auto checked = f.client.check(app.Host, *token, expectedAccount(f.sys.env)); !checked) {
    const error& e = checked.error();
    if (e.is(errors::account_mismatch) || e.is(errors::unauthorized) || e.is(errors::forbidden)) {
      return front::failure(e);
    }
    return restartRequired;
  }

  const std::string id = identifier::random(f.sys.rng);
  const state::record stored{.storage = q.Storage, .kind = "connections", .id = id};
  // The token before the configuration that names it.
  if (auto put = stored.put(f.sys, f.stateDir, state::tokenRecord{.Access = *token}); !put) {
    return front::failure(put.error());
  }
  f.cfg.Connections[id] = state::connection{.Environment = app.Environment, .Storage = q.Storage};
  auto& mapping = f.cfg.Projects[std::string(project)];
  if (!mapping) mapping.emplace();
  (*mapping)[app.Environment] = id;
  if (auto saved = f.store.save(f.cfg); !saved) return rollback(f, stored, saved.error());
  return {.Status = "connected", .Connection = id, .Storage = q.Storage};
}

}  // namespace

front::output finish(const state::pending& q, frame& f, const service::App& app,
                     std::string_view project) {
  const std::string& environment = app.Environment;
  auto l = load(q, f, environment);
  if (!l) return front::failure(l.error());

  if (currentConnection(f.cfg, project, environment) != l->opened.Previous) {
    if (auto cleared = clear(q, f, project, environment); !cleared) {
      return front::failure(cleared.error());
    }
    return changed;
  }

  auto polled = f.client.result(l->opened);
  if (!polled) return front::failure(polled.error());
  const std::string& status = polled->status;
  if (status == "pending") return waiting(q, l->opened.link(l->app));
  if (status != "ready" && !isFinalWord(status)) return front::failure(errors::invalid_response);

  // Ended before the status is acted on, so that a code is exchanged at most once.
  if (auto cleared = clear(q, f, project, environment); !cleared) {
    return front::failure(cleared.error());
  }
  if (status != "ready") return {.Status = status};
  return connectWith(q, f, *l, app, project, polled->code);
}

}  // namespace corvendale::workflow::pending
