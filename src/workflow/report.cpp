#include "workflow/report.h"

#include "workflow/pending.h"

namespace corvendale::workflow {

output report(frame& f, const std::string& connection, const state::pending& live) {
  if (!connection.empty()) {
    auto known = f.cfg.Connections.find(connection);
    return {.Status = "configured",
            .Connection = connection,
            .Storage = known == f.cfg.Connections.end() ? std::string() : known->second.Storage,
            .Expires = live.Expires};
  }
  if (!live.ID.empty()) return pending::waiting(live, {});
  return {.Status = "unconfigured", .DefaultStorage = f.cfg.DefaultStorage};
}

}  // namespace corvendale::workflow
