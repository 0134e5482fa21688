#include "workflow/forget.h"

#include <string>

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
  if (auto removed = record.remove(f.services, f.stateDir); !removed) {
    f.services.trace.line("forget: the record stays for a later run: " + removed.error().text());
    cleanup = true;
  }
  return answer;
}

}  // namespace corvendale::workflow
