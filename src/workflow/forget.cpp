#include "workflow/forget.h"

#include <string>

#include "state/later_removal.h"
#include "state/records.h"
#include "workflow/commit.h"

namespace corvendale::workflow {

Output forget(Frame& f, bool& cleanup) {
  const std::string& id = f.inv.opts.forget;
  auto known = f.cfg.connections.find(id);
  if (!known || known->environment != f.environment()) {
    if (f.services.trace.enabled()) {
      f.services.trace.line("forget: " + id + " is no connection of " +
                            (known ? "this environment" : "config.json") +
                            ", so nothing is changed");
    }
    return {.status = Status::wrongConnection};
  }
  const state::Record record = state::Record::token(known->storage, id);
  const std::size_t projects = f.cfg.projects.eraseConnection(f.environment(), id);
  f.cfg.connections.erase(id);
  Output answer = commit(f, templates::disconnected());
  if (answer.status != Status::disconnected) return answer;
  if (f.services.trace.enabled()) {
    f.services.trace.line("forget: " + id + " and " + std::to_string(projects) +
                          " projects' mappings to it are gone from config.json");
  }
  // config.json no longer names the record, so a removal that fails is noted for a later run,
  // which removes it; the trace says why it was left.
  auto removal = state::removeNowOrLater(f.services, f.stateDir, record, state::Written::no);
  if (removal.left) cleanup = true;
  return answer;
}

}  // namespace corvendale::workflow
