#include "workflow/sweep.h"

#include <string>
#include <vector>

#include "workflow/attempt.h"

namespace corvendale::workflow {

bool sweep(Frame& f, std::int64_t now) {
  struct Due {
    std::string project, environment;
    state::Pending attempt;
  };
  // Collected first: clearing deletes entries from the maps being visited.
  std::vector<Due> ended;
  f.cfg.pending.forEach([&](std::string_view p, std::string_view e, const state::Pending& q) {
    if (q.expired(now) && !(p == f.project() && e == f.environment())) {
      ended.push_back({std::string(p), std::string(e), q});
    }
  });
  bool failed = false;
  std::size_t kept = 0;
  for (const auto& d : ended) {
    // Once the keyring's time for the run is spent, each of its removals would fail at once and
    // cost two saves (the configuration, the note of what is left) while the run holds the lock:
    // its attempts stay filed, expired, for the sweep of a later run.
    if (d.attempt.storage == state::Storage::keyring && f.services.keyring.outOfTime()) {
      ++kept;
      failed = true;
      continue;
    }
    auto cleared = clearAttempt(f, d.attempt, d.project, d.environment);
    if (!cleared) {
      // Left for a later run; the answer says only "cleanup_pending".
      f.services.trace.line("sweep: an expired attempt stays: " + cleared.error().text());
      failed = true;
    } else if (*cleared) {
      failed = true;  // its record is left for a later run
    }
  }
  if (kept > 0) {
    f.services.trace.line("sweep: " + std::to_string(kept) +
                          " expired keyring attempts stay for a later run: the keyring's time "
                          "for this run is spent");
  }
  return failed;
}

}  // namespace corvendale::workflow
