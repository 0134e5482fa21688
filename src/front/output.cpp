#include "front/output.h"

#include <array>

namespace corvendale::front {

output failure(const error& err) {
  if (auto seconds = err.delay()) return output{.Status = "rate_limited", .Retry = *seconds};
  // Identity, in this order, and never through a wrap or a join: an error that merely carries a
  // named value is a local fault, not the service's answer.
  static const std::array<const error*, 5> named{&errors::unauthorized, &errors::forbidden,
                                                 &errors::account_mismatch,
                                                 &errors::invalid_response, &errors::unavailable};
  for (const error* n : named) {
    if (err.is(*n)) return output{.Status = n->text()};
  }
  return output{.Status = "storage_error"};
}

std::string line(const output& o) {
  // The authorization URL must reach the caller with its "&" as it is.
  std::string text = json::encode(o, json::layout::compact, json::escaping::plain);
  text += '\n';
  return text;
}

int exitStatus(const std::string& status) {
  static constexpr std::array<std::string_view, 6> normal{
      "pending", "connected", "configured", "disconnected", "unconfigured", "default_storage_set"};
  for (auto n : normal) {
    if (status == n) return 0;
  }
  return 1;
}

}  // namespace corvendale::front
