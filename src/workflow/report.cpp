/*
 * Picks the answer in order of precedence from what the caller already looked up, with no polling
 * and no saving of its own.
 */
#include "workflow/report.h"

#include "workflow/attempt.h"

namespace corvendale::workflow {

Output report(Frame& f, const std::string& connection, const std::optional<state::Pending>& live) {
  if (!connection.empty()) {
    // An id missing from the table still answers configured, with storage unset.
    auto known = f.cfg.connections.find(connection);
    return {.status = Status::configured,
            .connection = connection,
            .storage = known ? std::optional(known->storage) : std::nullopt,
            .expires = live ? live->expires : 0};
  }
  if (live) return waiting(*live, {});
  return {.status = Status::unconfigured, .defaultStorage = f.cfg.defaultStorage};
}

}  // namespace corvendale::workflow
