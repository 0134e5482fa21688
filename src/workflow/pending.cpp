#include "workflow/pending.h"

#include <string>

#include "base/identifier.h"
#include "base/json.h"
#include "service/authorization_url.h"
#include "state/records.h"
#include "workflow/expected_account.h"
#include "workflow/rollback.h"

namespace corvendale::workflow::pending {

bool expired(const state::Pending& q, std::int64_t now) {
  return q.expires <= now;
}

state::Record record(const state::Pending& q) {
  return {.storage = q.storage, .kind = "attempts", .id = q.id};
}

Output waiting(const state::Pending& q, std::string_view url) {
  auto answer = templates::pending();
  answer.storage = q.storage;
  answer.expires = q.expires;
  answer.url = url;
  return answer;
}

Result<void> clear(const state::Pending& q, Frame& f, std::string_view project,
                   std::string_view environment) {
  if (auto removed = record(q).remove(f.services, f.stateDir); !removed) return removed;
  return drop(f, project, environment);
}

Result<void> drop(Frame& f, std::string_view project, std::string_view environment) {
  if (auto it = f.cfg.pending.find(std::string(project)); it != f.cfg.pending.end() && it->second) {
    it->second->erase(std::string(environment));  // the inner map stays, even when empty
  }
  return f.store.save(f.cfg);
}

Result<Loaded> load(const state::Pending& q, Frame& f, std::string_view environment) {
  auto bytes = record(q).get(f.services, f.stateDir);
  if (!bytes) return fail(bytes.error());
  service::Attempt opened;
  if (auto decoded = json::decode(*bytes, opened); !decoded) return fail(decoded.error());
  auto app = service::lookup(opened.host);
  const bool usable = app && app->environment == environment && opened.validState() &&
                      validId(opened.verifier) && validId(opened.proof);
  if (!usable) return fail(invalidArgument("attempt record: unusable"));
  return Loaded{.app = std::move(*app), .opened = std::move(opened)};
}

namespace {

bool isFinalWord(std::string_view status) {
  return status == "denied" || status == "expired" || status == "invalid" || status == "conflict" ||
         status == "consumed";
}

// The code has been used up by now: whatever fails from here on, only a new attempt can lead to
// a connection.
Output connectWith(const state::Pending& q, Frame& f, const Loaded& l, const service::App& app,
                   std::string_view project, std::string_view code) {
  auto token = f.client.exchange(l.app, l.opened.verifier, code);
  if (!token) return templates::restartRequired();
  if (auto checked = f.client.check(app.host, *token, expectedAccount(f.services.env)); !checked) {
    const Error& e = checked.error();
    if (e.is(errors::accountMismatch) || e.is(errors::unauthorized) || e.is(errors::forbidden)) {
      return failure(e);
    }
    return templates::restartRequired();
  }

  const std::string id = platform::randomIdentifier(f.services.rng);
  const state::Record stored{.storage = q.storage, .kind = "connections", .id = id};
  // The token before the configuration that names it.
  if (auto put = stored.put(f.services, f.stateDir, state::TokenRecord{.access = *token}); !put) {
    return failure(put.error());
  }
  f.cfg.connections[id] = state::Connection{.environment = app.environment, .storage = q.storage};
  f.cfg.connectionsOf(std::string(project))[app.environment] = id;
  if (auto saved = f.store.save(f.cfg); !saved) return rollback(f, stored, saved.error());
  return {.status = "connected", .connection = id, .storage = q.storage};
}

}  // namespace

Output finish(const state::Pending& q, Frame& f, const service::App& app,
              std::string_view project) {
  const std::string& environment = app.environment;
  auto l = load(q, f, environment);
  if (!l) return failure(l.error());

  if (f.cfg.connectionOf(project, environment) != l->opened.previous) {
    if (auto cleared = clear(q, f, project, environment); !cleared) {
      return failure(cleared.error());
    }
    return templates::changed();
  }

  auto polled = f.client.result(l->opened);
  if (!polled) return failure(polled.error());
  const std::string& status = polled->status;
  if (status == "pending") {
    auto url = service::authorizationUrl(l->opened, l->app);
    if (!url) return failure(service::digestUnavailable(f.services.trace, url.error()));
    return waiting(q, *url);
  }
  if (status != "ready" && !isFinalWord(status)) return failure(errors::invalidResponse);

  // Ended before the status is acted on, so that a code is exchanged at most once.
  if (auto cleared = clear(q, f, project, environment); !cleared) {
    return failure(cleared.error());
  }
  if (status != "ready") return {.status = status};
  return connectWith(q, f, *l, app, project, polled->code);
}

}  // namespace corvendale::workflow::pending
