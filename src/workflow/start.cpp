#include "workflow/start.h"

#include <string>

#include "base/identifier.h"
#include "service/authorization_url.h"
#include "service/digest.h"
#include "workflow/attempt.h"
#include "workflow/rollback.h"

namespace corvendale::workflow {

Output start(Frame& f, std::string_view previous, state::Storage storage) {
  const service::App& app = f.inv.app;
  auto opened = f.client.start(app, previous);
  if (!opened) return failure(opened.error());
  // Before anything is stored: an attempt whose URL cannot be made is of no use.
  auto url = service::authorizationUrl(opened->opened, app);
  if (!url) return failure(service::digestUnavailable(f.services.trace, url.error()));

  const state::Pending entry{.id = platform::randomIdentifier(f.services.rng),
                             .storage = storage,
                             .expires = opened->expires};
  const state::Record stored = entry.record();
  // The record first: a saved configuration never names an attempt that was not stored. When the
  // write fails nothing is saved, and the service's session is left to expire.
  bool left = false;
  if (auto put = stored.put(f.services, f.stateDir, opened->opened, &left); !put) {
    Output answer = failure(put.error());
    answer.cleanupPending = left;
    return answer;
  }
  f.cfg.pending.set(f.project(), f.environment(), entry);
  if (auto saved = f.store.save(f.cfg); !saved) return rollback(f, stored, saved.error());
  return waiting(entry, *url);
}

Output answerAgain(Frame& f, const state::Pending& live) {
  auto loaded = loadAttempt(f, live);
  if (!loaded) return failure(loaded.error());
  // The stored host's environment record, which built the URL answered at the start.
  auto url = service::authorizationUrl(loaded->opened, loaded->app);
  if (!url) return failure(service::digestUnavailable(f.services.trace, url.error()));
  return waiting(live, *url);
}

}  // namespace corvendale::workflow
