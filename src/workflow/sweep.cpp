#include "workflow/sweep.h"

#include <vector>

#include "workflow/pending.h"

namespace corvendale::workflow {

bool sweep(Frame& f, const std::string& project, const std::string& environment, std::int64_t now) {
  struct Due {
    std::string project, environment;
    state::Pending entry;
  };
  // Collected first: clearing deletes entries from the maps being visited.
  std::vector<Due> ended;
  f.cfg.pending.forEach([&](std::string_view p, std::string_view e, const state::Pending& q) {
    if (q.expired(now) && !(p == project && e == environment)) {
      ended.push_back({std::string(p), std::string(e), q});
    }
  });
  bool failed = false;
  for (const auto& d : ended) {
    if (auto cleared = pending::clear(d.entry, f, d.project, d.environment); !cleared) {
      // Left for a later run; the answer says only "cleanup_pending".
      f.services.trace.line("sweep: an expired attempt stays: " + cleared.error().text());
      failed = true;
    }
  }
  return failed;
}

}  // namespace corvendale::workflow
