#include "workflow/token.h"

#include "base/json.h"
#include "state/records.h"

namespace corvendale::workflow {

Output withToken(Frame& f, Output report) {
  if (report.status != Status::configured || !report.storage) return report;
  const state::Record record = state::Record::token(*report.storage, report.connection);
  auto bytes = record.get(f.services, f.stateDir);
  if (!bytes) return failure(bytes.error());
  state::TokenRecord token;
  if (auto decoded = json::decode(*bytes, token, record.label()); !decoded) {
    return failure(decoded.error());
  }
  // An empty token would leave the member out, and the caller with a "configured" that carries
  // none.
  if (token.access.empty()) {
    return failure(Error::system(ErrorKind::other, "the token record of " + report.connection +
                                                       " holds an empty access_token"));
  }
  report.accessToken = std::move(token.access);
  return report;
}

}  // namespace corvendale::workflow
