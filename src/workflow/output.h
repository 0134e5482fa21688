#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/error.h"
#include "base/json.h"
#include "state/storage.h"
#include "workflow/status.h"

namespace corvendale::workflow {

// The result record: the one line a run prints. Empty members are left out.
struct Output {
  bool cleanupPending = false;
  Status status = Status::storageError;
  std::string environment;
  std::string connection;
  std::optional<state::Storage> storage;
  std::optional<state::Storage> defaultStorage;
  std::string url;
  std::int64_t expires = 0;
  std::int64_t retry = 0;
  std::string version;      // the command's version, in the answer of -version alone
  std::string accessToken;  // secret: the connection's token, in the answer of -token alone
  // The error failure() made this record from, for the trace only: never printed, and not part
  // of what a record is compared by.
  std::optional<Error> cause;

  static constexpr auto jsonFields() {
    using json::Field, json::Omit;
    return std::tuple{Field{"cleanup_pending", &Output::cleanupPending, Omit::empty},
                      Field{"status", &Output::status},
                      Field{"environment", &Output::environment, Omit::empty},
                      Field{"connection", &Output::connection, Omit::empty},
                      Field{"storage", &Output::storage, Omit::empty},
                      Field{"default_storage", &Output::defaultStorage, Omit::empty},
                      Field{"url", &Output::url, Omit::empty},
                      Field{"expires_at", &Output::expires, Omit::empty},
                      Field{"retry_after", &Output::retry, Omit::empty},
                      Field{"version", &Output::version, Omit::empty},
                      Field{"access_token", &Output::accessToken, Omit::empty}};
  }
  bool operator==(const Output& o) const {
    auto printed = [](const Output& r) {
      return std::tie(r.cleanupPending, r.status, r.environment, r.connection, r.storage,
                      r.defaultStorage, r.url, r.expires, r.retry, r.version, r.accessToken);
    };
    return printed(*this) == printed(o);
  }
};

// The record for an error: "rate_limited" with its delay for a retryAfter anywhere in the
// chain; a named value's own text when err is that value itself; else "storage_error". The
// record keeps err as its cause.
Output failure(const Error& err);

// The delay a caller waits before it runs the command again after "busy" or "pending".
inline constexpr std::int64_t pacedRetry = 3;

// The constant answers; a producer takes one and completes it. Made when asked for, not built
// before main on every run. (The "pending" answer is made by waiting(), workflow/attempt.h.)
namespace templates {
inline Output busy() {
  return {.status = Status::busy, .retry = pacedRetry};
}
inline Output expired() {
  return {.status = Status::expired};
}
inline Output disconnected() {
  return {.status = Status::disconnected};
}
inline Output noAttempt() {
  return {.status = Status::noAttempt};
}
inline Output storageRequired() {
  return {.status = Status::storageRequired};
}
inline Output confirmationRequired() {
  return {.status = Status::confirmationRequired};
}
inline Output changed() {
  return {.status = Status::changed};
}
inline Output restartRequired() {
  return {.status = Status::restartRequired};
}
}  // namespace templates

}  // namespace corvendale::workflow
