#include "workflow/attempt.h"

#include <string>
#include <utility>

#include "base/identifier.h"
#include "base/json.h"

namespace corvendale::workflow {

Output waiting(const state::Pending& attempt, std::string_view url) {
  return {.status = Status::pending,
          .storage = attempt.storage,
          .url = std::string(url),
          .expires = attempt.expires,
          .retry = pacedRetry};
}

Result<void> clearAttempt(Frame& f, const state::Pending& attempt, std::string_view project,
                          std::string_view environment) {
  if (auto removed = attempt.record().remove(f.services, f.stateDir); !removed) return removed;
  return dropAttempt(f, project, environment);
}

Result<void> dropAttempt(Frame& f, std::string_view project, std::string_view environment) {
  f.cfg.pending.erase(project, environment);  // the inner map stays, even when empty
  return f.store.save(f.cfg);
}

Result<LoadedAttempt> loadAttempt(Frame& f, const state::Pending& attempt) {
  auto bytes = attempt.record().get(f.services, f.stateDir);
  if (!bytes) return fail(bytes.error());
  service::Attempt opened;
  if (auto decoded = json::decode(*bytes, opened, attempt.record().label()); !decoded) {
    return fail(decoded.error());
  }
  auto app = service::lookup(opened.host);
  const bool usable = app && app->environment == f.environment() && opened.validState() &&
                      validId(opened.verifier) && validId(opened.proof);
  if (!usable) return fail(invalidArgument("attempt record: unusable"));
  return LoadedAttempt{.app = std::move(*app), .opened = std::move(opened)};
}

}  // namespace corvendale::workflow
