#include "workflow/report.h"

#include "workflow/pending.h"

namespace corvendale::workflow {

Output report(Frame& f, const std::string& connection, const state::Pending& live) {
  if (!connection.empty()) {
    auto known = f.cfg.connections.find(connection);
    return {.status = "configured",
            .connection = connection,
            .storage = known ? known->storage : std::string(),
            .expires = live.expires};
  }
  if (!live.id.empty()) return pending::waiting(live, {});
  return {.status = "unconfigured", .defaultStorage = f.cfg.defaultStorage};
}

}  // namespace corvendale::workflow
