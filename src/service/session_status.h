#pragma once

#include <cstdint>
#include <string_view>

#include "base/closed_set.h"

namespace corvendale::service {

// What a poll of a sign-in session answers: the user has not yet decided, the code is ready, or
// one of the final words with which the session ended.
enum class SessionStatus : std::uint8_t {
  pending,
  ready,
  denied,
  expired,
  invalid,
  conflict,
  consumed
};

struct SessionStatusRow {
  std::string_view word;
};

// The table of the session's words (base/closed_set.h).
// clang-format off
constexpr SessionStatusRow rowOf(SessionStatus s) {
  switch (s) {
    case SessionStatus::pending:  return {"pending"};
    case SessionStatus::ready:    return {"ready"};
    case SessionStatus::denied:   return {"denied"};
    case SessionStatus::expired:  return {"expired"};
    case SessionStatus::invalid:  return {"invalid"};
    case SessionStatus::conflict: return {"conflict"};
    case SessionStatus::consumed: return {"consumed"};
  }
  return {};
}
// clang-format on
static_assert(closedset::wordsDistinct<SessionStatus>());

}  // namespace corvendale::service
