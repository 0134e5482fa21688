#include "workflow/token.h"

#include "state/records.h"

namespace corvendale::workflow {

Output withToken(Frame& f, Output report) {
  if (report.status != Status::configured || !report.storage) return report;
  const state::Record record = state::Record::token(*report.storage, report.connection);
  auto token = record.getAs<state::TokenRecord>(f.services, f.stateDir);
  if (!token) return failure(token.error());
  // An empty token would leave the member out, and the caller with a "configured" that carries
  // none.
  if (token->access.empty()) {
    return failure(Error::system(ErrorKind::other, "the token record of " + report.connection +
                                                       " holds an empty access_token"));
  }
  report.accessToken = std::move(token->access);
  return report;
}

}  // namespace corvendale::workflow
