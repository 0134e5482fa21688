/*
 * Checks the named connection before it touches the configuration: first its environment, then its
 * stored token, then the account service. A failure at one of these steps returns before the
 * project is mapped or anything is committed.
 */
#include "workflow/reuse.h"

#include <string>

#include "state/records.h"
#include "workflow/commit.h"
#include "workflow/expected_account.h"

namespace corvendale::workflow {

Output reuse(Frame& f) {
  const std::string& id = f.inv.opts.use;
  auto known = f.cfg.connections.find(id);
  if (!known || known->environment != f.environment()) {
    return {.status = Status::wrongConnection};
  }
  // Copied out, because f.cfg changes before conn is used again.
  const state::Connection conn = *known;

  const state::Record record = state::Record::token(conn.storage, id);
  auto token = record.getAs<state::TokenRecord>(f.services, f.stateDir);
  if (!token) return failure(token.error());

  if (auto checked = f.client.check(f.inv.app.host, token->access, expectedAccount(f.services.env));
      !checked) {
    return failure(checked.error());
  }
  f.cfg.projects.set(f.project(), f.environment(), id);
  return commit(f, {.status = Status::connected, .connection = id, .storage = conn.storage});
}

}  // namespace corvendale::workflow
