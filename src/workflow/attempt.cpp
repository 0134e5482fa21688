#include "workflow/attempt.h"

#include <string>
#include <utility>

#include "base/identifier.h"
#include "state/later_removal.h"

namespace corvendale::workflow {

Output waiting(const state::Pending& attempt, std::string_view url) {
  return {.status = Status::pending,
          .storage = attempt.storage,
          .url = std::string(url),
          .expires = attempt.expires,
          .retry = pacedRetry};
}

Result<bool> clearAttempt(Frame& f, const state::Pending& attempt, std::string_view project,
                          std::string_view environment) {
  // The configuration first, then the record: a run cut short in between (a power cut, a kill)
  // leaves a record that nothing names, which a later run removes, and never a configuration
  // that names a record that is gone.
  f.cfg.pending.erase(project, environment);  // the inner map stays, even when empty
  if (auto saved = f.store.save(f.cfg); !saved) {
    // Still filed, as on disk: a later save of the run must not drop the entry of a record that
    // is still there.
    f.cfg.pending.set(project, environment, attempt);
    return fail(saved.error());
  }
  auto removal =
      state::removeNowOrLater(f.services, f.stateDir, attempt.record(), state::Written::no);
  return removal.left;
}

Result<LoadedAttempt> loadAttempt(Frame& f, const state::Pending& attempt) {
  auto opened = attempt.record().getAs<service::Attempt>(f.services, f.stateDir);
  if (!opened) return fail(opened.error());
  auto app = service::lookup(opened->host);
  const bool usable = app && app->environment == f.environment() && opened->validState() &&
                      validId(opened->verifier) && validId(opened->proof);
  if (!usable) return fail(invalidArgument("attempt record: unusable"));
  return LoadedAttempt{.app = std::move(*app), .opened = std::move(*opened)};
}

}  // namespace corvendale::workflow
