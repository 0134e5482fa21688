/*
 * Moves a stored sign-in attempt one step on and files the connection it may lead to. finish()
 * loads the attempt record, compares the project's connection with the one noted at the start,
 * polls the service, and clears the attempt on any word but pending. A ready answer goes on to
 * connectWith(), which exchanges the code, checks the account and stores the token. The functions
 * share the configuration in the Frame, which they edit in memory and then save.
 */
#include "workflow/pending.h"

#include <string>
#include <utility>

#include "base/identifier.h"
#include "base/json.h"
#include "service/authorization_url.h"
#include "state/records.h"
#include "workflow/expected_account.h"
#include "workflow/rollback.h"

namespace corvendale::workflow::pending {

Output waiting(const state::Pending& q, std::string_view url) {
  return {.status = Status::pending,
          .storage = q.storage,
          .url = std::string(url),
          .expires = q.expires,
          .retry = pacedRetry};
}

Result<void> clear(const state::Pending& q, Frame& f, std::string_view project,
                   std::string_view environment) {
  if (auto removed = q.record().remove(f.services, f.stateDir); !removed) return removed;
  return drop(f, project, environment);
}

Result<void> drop(Frame& f, std::string_view project, std::string_view environment) {
  f.cfg.pending.erase(project, environment);  // the inner map stays, even when empty
  return f.store.save(f.cfg);
}

Result<Loaded> load(const state::Pending& q, Frame& f, std::string_view environment) {
  auto bytes = q.record().get(f.services, f.stateDir);
  if (!bytes) return fail(bytes.error());
  service::Attempt opened;
  if (auto decoded = json::decode(*bytes, opened); !decoded) return fail(decoded.error());
  // The host comes from the record, not from the run, so the attempt goes on at the host it began
  // with even when the run names another host of the same environment.
  auto app = service::lookup(opened.host);
  // The lookup result is tested first, since the next comparison reads through it.
  const bool usable = app && app->environment == environment && opened.validState() &&
                      validId(opened.verifier) && validId(opened.proof);
  if (!usable) return fail(invalidArgument("attempt record: unusable"));
  return Loaded{.app = std::move(*app), .opened = std::move(opened)};
}

namespace {

// The code has been used up by now: whatever fails from here on, only a new attempt can lead to
// a connection.
Output connectWith(const state::Pending& q, Frame& f, const Loaded& l, const service::App& app,
                   std::string_view project, std::string_view code) {
  auto token = f.client.exchange(l.app, l.opened.verifier, code);
  if (!token) return templates::restartRequired();
  if (auto checked = f.client.check(app.host, *token, expectedAccount(f.services.env)); !checked) {
    const Error& e = checked.error();
    // These three keep their own status. A retry delay met here becomes restartRequired instead,
    // because waiting and retrying would lead back to a used-up code.
    if (e.is(errors::accountMismatch) || e.is(errors::unauthorized) || e.is(errors::forbidden)) {
      return failure(e);
    }
    return templates::restartRequired();
  }

  const std::string id = platform::randomIdentifier(f.services.rng);
  const state::Record stored = state::Record::token(q.storage, id);
  // The token before the configuration that names it.
  if (auto put = stored.put(f.services, f.stateDir, state::TokenRecord{.access = *token}); !put) {
    return failure(put.error());
  }
  // Both edits reach the disk in one save. An older connection of the project keeps its entry; the
  // project's mapping moves to the new id.
  f.cfg.connections.set(id, {.environment = app.environment, .storage = q.storage});
  f.cfg.projects.set(project, app.environment, id);
  if (auto saved = f.store.save(f.cfg); !saved) return rollback(f, stored, saved.error());
  return {.status = Status::connected, .connection = id, .storage = q.storage};
}

}  // namespace

Output finish(const state::Pending& q, Frame& f, const service::App& app,
              std::string_view project) {
  const std::string& environment = app.environment;
  auto l = load(q, f, environment);
  if (!l) return failure(l.error());

  // No connection counts as an empty id: an attempt begun without one matches a project that still
  // has none, but ends here, before the poll, if the project has gained one since.
  if (f.cfg.projects.find(project, environment).value_or("") != l->opened.previous) {
    if (auto cleared = clear(q, f, project, environment); !cleared) {
      return failure(cleared.error());
    }
    return templates::changed();
  }

  auto polled = f.client.result(l->opened);
  // A failed poll is no final word, so the attempt stays and a later run can poll again.
  if (!polled) return failure(polled.error());
  using service::SessionStatus;
  const SessionStatus status = polled->status;
  // Every word but "pending" is final, and ends the attempt before it is acted on, so that a
  // code is exchanged at most once.
  if (status != SessionStatus::pending) {
    if (auto cleared = clear(q, f, project, environment); !cleared) {
      return failure(cleared.error());
    }
  }
  switch (status) {
    case SessionStatus::pending: {
      auto url = service::authorizationUrl(l->opened, l->app);
      if (!url) return failure(service::digestUnavailable(f.services.trace, url.error()));
      return waiting(q, *url);
    }
    case SessionStatus::ready:
      return connectWith(q, f, *l, app, project, polled->code);
    // The service's final words are answered as they are.
    case SessionStatus::denied:
      return {.status = Status::denied};
    case SessionStatus::expired:
      return {.status = Status::expired};
    case SessionStatus::invalid:
      return {.status = Status::invalid};
    case SessionStatus::conflict:
      return {.status = Status::conflict};
    case SessionStatus::consumed:
      return {.status = Status::consumed};
  }
  // Each case above returns; a new enumerator needs its own case, as control must not get here.
  std::unreachable();
}

}  // namespace corvendale::workflow::pending
