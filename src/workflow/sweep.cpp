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
  for (const auto& d : ended) {
    auto cleared = clearAttempt(f, d.attempt, d.project, d.environment);
    if (!cleared) {
      // Left for a later run; the answer says only "cleanup_pending".
      f.services.trace.line("sweep: an expired attempt stays: " + cleared.error().text());
      failed = true;
    } else if (*cleared) {
      failed = true;  // its record is left for a later run
    }
  }
  return failed;
}

}  // namespace corvendale::workflow
