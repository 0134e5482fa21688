/*
 * Ties a state to its session; splitting at the first dot leaves any later dot for validId to
 * refuse.
 */
#include "service/attempt.h"

#include "base/identifier.h"

namespace corvendale::service {

bool Attempt::validState() const {
  auto dot = state.find('.');
  if (dot == std::string::npos) return false;
  std::string_view whole = state;
  auto first = whole.substr(0, dot);
  return first == session && validId(first) && validId(whole.substr(dot + 1));
}

}  // namespace corvendale::service
