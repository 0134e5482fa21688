#include "workflow/reuse.h"

#include <string>

#include "base/json.h"
#include "state/records.h"
#include "workflow/commit.h"
#include "workflow/expected_account.h"

namespace corvendale::workflow {

output reuse(frame& f, const invocation& inv) {
  const std::string& id = inv.opts.use;
  auto known = f.cfg.Connections.find(id);
  if (known == f.cfg.Connections.end() || known->second.Environment != inv.app.Environment) {
    return {.Status = "wrong_connection"};
  }
  const state::connection conn = known->second;

  auto bytes = state::record{.storage = conn.Storage, .kind = "connections", .id = id}.get(
      f.sys, f.stateDir);
  if (!bytes) return failure(bytes.error());
  state::tokenRecord token;
  if (auto decoded = json::decode(*bytes, token); !decoded) return failure(decoded.error());

  if (auto checked = f.client.check(inv.app.Host, token.Access, expectedAccount(f.sys.env));
      !checked) {
    return failure(checked.error());
  }
  f.cfg.connectionsOf(inv.opts.project)[inv.app.Environment] = id;
  return commit(f, {.Status = "connected", .Connection = id, .Storage = conn.Storage});
}

}  // namespace corvendale::workflow
