#pragma once

#include <cstdint>
#include <string_view>

#include "base/closed_set.h"

namespace corvendale::workflow {

// The status of a result record: the word it prints, and the exit status that follows from it.
enum class Status : std::uint8_t {
  // The normal outcomes.
  pending,
  connected,
  configured,
  disconnected,
  unconfigured,
  defaultStorageSet,
  version,
  // What the run refused or could not do.
  busy,
  expired,
  noAttempt,
  storageRequired,
  confirmationRequired,
  wrongConnection,
  changed,
  restartRequired,
  denied,
  invalid,
  conflict,
  consumed,
  rateLimited,
  unauthorized,
  forbidden,
  accountMismatch,
  unavailable,
  invalidResponse,
  storageError,
  // An invocation that was no valid one.
  invalidArguments,
};

struct StatusRow {
  std::string_view word;
  int exitStatus = 0;
};

// The table of the statuses (base/closed_set.h).
// clang-format off
constexpr StatusRow rowOf(Status s) {
  switch (s) {
    case Status::pending:              return {"pending", 0};
    case Status::connected:            return {"connected", 0};
    case Status::configured:           return {"configured", 0};
    case Status::disconnected:         return {"disconnected", 0};
    case Status::unconfigured:         return {"unconfigured", 0};
    case Status::defaultStorageSet:    return {"default_storage_set", 0};
    case Status::version:              return {"version", 0};
    case Status::busy:                 return {"busy", 1};
    case Status::expired:              return {"expired", 1};
    case Status::noAttempt:            return {"no_attempt", 1};
    case Status::storageRequired:      return {"storage_required", 1};
    case Status::confirmationRequired: return {"confirmation_required", 1};
    case Status::wrongConnection:      return {"wrong_connection", 1};
    case Status::changed:              return {"changed", 1};
    case Status::restartRequired:      return {"restart_required", 1};
    case Status::denied:               return {"denied", 1};
    case Status::invalid:              return {"invalid", 1};
    case Status::conflict:             return {"conflict", 1};
    case Status::consumed:             return {"consumed", 1};
    case Status::rateLimited:          return {"rate_limited", 1};
    case Status::unauthorized:         return {"unauthorized", 1};
    case Status::forbidden:            return {"forbidden", 1};
    case Status::accountMismatch:      return {"account_mismatch", 1};
    case Status::unavailable:          return {"unavailable", 1};
    case Status::invalidResponse:      return {"invalid_response", 1};
    case Status::storageError:         return {"storage_error", 1};
    case Status::invalidArguments:     return {"invalid_arguments", 2};
  }
  return {};
}
// clang-format on
static_assert(closedset::wordsDistinct<Status>());

// The exit status of a run that printed a record of this status.
constexpr int exitStatus(Status s) {
  return rowOf(s).exitStatus;
}

}  // namespace corvendale::workflow
