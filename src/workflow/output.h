#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace corvendale::workflow {

// The result record: the one line a run prints. Empty members are left out.
struct output {
  bool CleanupPending = false;
  std::string Status;
  std::string Environment;
  std::string Connection;
  std::string Storage;
  std::string DefaultStorage;
  std::string URL;
  std::int64_t Expires = 0;
  std::int64_t Retry = 0;

  static constexpr auto jsonFields() {
    using json::field, json::omit;
    return std::tuple{field{"cleanup_pending", &output::CleanupPending, omit::empty},
                      field{"status", &output::Status},
                      field{"environment", &output::Environment, omit::empty},
                      field{"connection", &output::Connection, omit::empty},
                      field{"storage", &output::Storage, omit::empty},
                      field{"default_storage", &output::DefaultStorage, omit::empty},
                      field{"url", &output::URL, omit::empty},
                      field{"expires_at", &output::Expires, omit::empty},
                      field{"retry_after", &output::Retry, omit::empty}};
  }
  bool operator==(const output&) const = default;
};

// The record for an error: "rate_limited" with its delay for a retryAfter anywhere in the
// chain; a named value's own text when err is that value itself; else "storage_error".
output failure(const error& err);

// The constant answers; a producer copies one and completes it.
namespace templates {
inline const output busy{.Status = "busy", .Retry = 3};
inline const output expired{.Status = "expired"};
inline const output disconnected{.Status = "disconnected"};
inline const output noAttempt{.Status = "no_attempt"};
inline const output storageRequired{.Status = "storage_required"};
inline const output pending{.Status = "pending", .Retry = 3};
inline const output confirmationRequired{.Status = "confirmation_required"};
inline const output changed{.Status = "changed"};
inline const output restartRequired{.Status = "restart_required"};
}  // namespace templates

}  // namespace corvendale::workflow
