#include "workflow/pending.h"

#include <string>

#include "base/identifier.h"
#include "base/json.h"
#include "service/authorization_url.h"
#include "state/records.h"
#include "workflow/expected_account.h"
#include "workflow/rollback.h"

namespace corvendale::workflow::pending {

bool expired(const state::pending& q, std::int64_t now) {
  return q.Expires <= now;
}

state::record record(const state::pending& q) {
  return {.storage = q.Storage, .kind = "attempts", .id = q.ID};
}

output waiting(const state::pending& q, std::string_view url) {
  auto answer = templates::pending;
  answer.Storage = q.Storage;
  answer.Expires = q.Expires;
  answer.URL = url;
  return answer;
}

result<void> clear(const state::pending& q, frame& f, std::string_view project,
                   std::string_view environment) {
  if (auto removed = record(q).remove(f.sys, f.stateDir); !removed) return removed;
  if (auto it = f.cfg.Pending.find(std::string(project)); it != f.cfg.Pending.end() && it->second) {
    it->second->erase(std::string(environment));  // the inner map stays, even when empty
  }
  return f.store.save(f.cfg);
}

result<loaded> load(const state::pending& q, frame& f, std::string_view environment) {
  auto bytes = record(q).get(f.sys, f.stateDir);
  if (!bytes) return fail(bytes.error());
  service::attempt opened;
  if (auto decoded = json::decode(*bytes, opened); !decoded) return fail(decoded.error());
  auto app = service::Lookup(opened.Host);
  const bool usable = app && app->Environment == environment && opened.validState() &&
                      validID(opened.Verifier) && validID(opened.Proof);
  if (!usable) return fail(invalidArgument("attempt record: unusable"));
  return loaded{.app = std::move(*app), .opened = std::move(opened)};
}

namespace {

bool isFinalWord(std::string_view status) {
  return status == "denied" || status == "expired" || status == "invalid" || status == "conflict" ||
         status == "consumed";
}

// The code has been used up by now: whatever fails from here on, only a new attempt can lead to
// a connection.
output connectWith(const state::pending& q, frame& f, const loaded& l, const service::App& app,
                   std::string_view project, std::string_view code) {
  auto token = f.client.exchange(l.app, l.opened.Verifier, code);
  if (!token) return templates::restartRequired;
  if (auto checked = f.client.check(app.Host, *token, expectedAccount(f.sys.env)); !checked) {
    const error& e = checked.error();
    if (e.is(errors::account_mismatch) || e.is(errors::unauthorized) || e.is(errors::forbidden)) {
      return failure(e);
    }
    return templates::restartRequired;
  }

  const std::string id = platform::randomIdentifier(f.sys.rng);
  const state::record stored{.storage = q.Storage, .kind = "connections", .id = id};
  // The token before the configuration that names it.
  if (auto put = stored.put(f.sys, f.stateDir, state::tokenRecord{.Access = *token}); !put) {
    return failure(put.error());
  }
  f.cfg.Connections[id] = state::connection{.Environment = app.Environment, .Storage = q.Storage};
  f.cfg.connectionsOf(std::string(project))[app.Environment] = id;
  if (auto saved = f.store.save(f.cfg); !saved) return rollback(f, stored, saved.error());
  return {.Status = "connected", .Connection = id, .Storage = q.Storage};
}

}  // namespace

output finish(const state::pending& q, frame& f, const service::App& app,
              std::string_view project) {
  const std::string& environment = app.Environment;
  auto l = load(q, f, environment);
  if (!l) return failure(l.error());

  if (f.cfg.connectionOf(project, environment) != l->opened.Previous) {
    if (auto cleared = clear(q, f, project, environment); !cleared) {
      return failure(cleared.error());
    }
    return templates::changed;
  }

  auto polled = f.client.result(l->opened);
  if (!polled) return failure(polled.error());
  const std::string& status = polled->status;
  if (status == "pending") return waiting(q, service::authorizationUrl(l->opened, l->app));
  if (status != "ready" && !isFinalWord(status)) return failure(errors::invalid_response);

  // Ended before the status is acted on, so that a code is exchanged at most once.
  if (auto cleared = clear(q, f, project, environment); !cleared) {
    return failure(cleared.error());
  }
  if (status != "ready") return {.Status = status};
  return connectWith(q, f, *l, app, project, polled->code);
}

}  // namespace corvendale::workflow::pending
