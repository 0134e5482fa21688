#include "workflow/resume.h"

#include <string>
#include <utility>

#include "base/identifier.h"
#include "service/authorization_url.h"
#include "service/digest.h"
#include "state/records.h"
#include "workflow/attempt.h"
#include "workflow/expected_account.h"
#include "workflow/rollback.h"

namespace corvendale::workflow {

namespace {

// The code has been used up by now: whatever fails from here on, only a new attempt can lead to
// a connection.
Output connectWith(Frame& f, const state::Pending& live, const LoadedAttempt& loaded,
                   std::string_view code) {
  const service::App& app = f.inv.app;
  auto token = f.client.exchange(loaded.app, loaded.opened.verifier, code);
  if (!token) return templates::restartRequired();
  if (auto checked = f.client.check(app.host, *token, expectedAccount(f.services.env)); !checked) {
    const Error& e = checked.error();
    if (e.is(errors::accountMismatch) || e.is(errors::unauthorized) || e.is(errors::forbidden)) {
      return failure(e);
    }
    return templates::restartRequired();
  }

  const std::string id = platform::randomIdentifier(f.services.rng);
  const state::Record stored = state::Record::token(live.storage, id);
  // The token before the configuration that names it.
  bool left = false;
  if (auto put = stored.put(f.services, f.stateDir, state::TokenRecord{.access = *token}, &left);
      !put) {
    Output answer = failure(put.error());
    answer.cleanupPending = left;
    return answer;
  }
  f.cfg.connections.set(id, {.environment = f.environment(), .storage = live.storage});
  f.cfg.projects.set(f.project(), f.environment(), id);
  if (auto saved = f.store.save(f.cfg); !saved) return rollback(f, stored, saved.error());
  return {.status = Status::connected, .connection = id, .storage = live.storage};
}

Output finalAnswer(Frame& f, const state::Pending& live, const LoadedAttempt& loaded,
                   service::SessionStatus status, std::string_view code) {
  using service::SessionStatus;
  switch (status) {
    case SessionStatus::pending:
      break;  // answered before
    case SessionStatus::ready:
      return connectWith(f, live, loaded, code);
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
  std::unreachable();
}

}  // namespace

Output resume(Frame& f, const state::Pending& live) {
  auto loaded = loadAttempt(f, live);
  if (!loaded) return failure(loaded.error());

  const std::string connection = f.cfg.projects.find(f.project(), f.environment()).value_or("");
  if (connection != loaded->opened.previous) {
    auto cleared = clearAttempt(f, live, f.project(), f.environment());
    if (!cleared) return failure(cleared.error());
    Output answer = templates::changed();
    answer.cleanupPending = *cleared;
    return answer;
  }

  auto polled = f.client.result(loaded->opened);
  if (!polled) return failure(polled.error());
  using service::SessionStatus;
  const SessionStatus status = polled->status;
  // Every word but "pending" is final, and ends the attempt before it is acted on, so that a
  // code is exchanged at most once.
  if (status == SessionStatus::pending) {
    auto url = service::authorizationUrl(loaded->opened, loaded->app);
    if (!url) return failure(service::digestUnavailable(f.services.trace, url.error()));
    return waiting(live, *url);
  }
  auto cleared = clearAttempt(f, live, f.project(), f.environment());
  if (!cleared) return failure(cleared.error());
  Output answer = finalAnswer(f, live, *loaded, status, polled->code);
  // The attempt's record may have been left for a later run.
  answer.cleanupPending = answer.cleanupPending || *cleared;
  return answer;
}

}  // namespace corvendale::workflow
