#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/error.h"
#include "base/json.h"

namespace corvendale::workflow {

// The result record: the one line a run prints. Empty members are left out.
struct Output {
  bool cleanupPending = false;
  std::string status;
  std::string environment;
  std::string connection;
  std::string storage;
  std::string defaultStorage;
  std::string url;
  std::int64_t expires = 0;
  std::int64_t retry = 0;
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
                      Field{"retry_after", &Output::retry, Omit::empty}};
  }
  bool operator==(const Output& o) const {
    auto printed = [](const Output& r) {
      return std::tie(r.cleanupPending, r.status, r.environment, r.connection, r.storage,
                      r.defaultStorage, r.url, r.expires, r.retry);
    };
    return printed(*this) == printed(o);
  }
};

// The record for an error: "rate_limited" with its delay for a retryAfter anywhere in the
// chain; a named value's own text when err is that value itself; else "storage_error". The
// record keeps err as its cause.
Output failure(const Error& err);

// The constant answers; a producer takes one and completes it. Made when asked for, not built
// before main on every run.
namespace templates {
inline Output busy() {
  return {.status = "busy", .retry = 3};
}
inline Output expired() {
  return {.status = "expired"};
}
inline Output disconnected() {
  return {.status = "disconnected"};
}
inline Output noAttempt() {
  return {.status = "no_attempt"};
}
inline Output storageRequired() {
  return {.status = "storage_required"};
}
inline Output pending() {
  return {.status = "pending", .retry = 3};
}
inline Output confirmationRequired() {
  return {.status = "confirmation_required"};
}
inline Output changed() {
  return {.status = "changed"};
}
inline Output restartRequired() {
  return {.status = "restart_required"};
}
}  // namespace templates

}  // namespace corvendale::workflow
