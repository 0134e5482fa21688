#include "service/attempt.h"

#include "base/identifier.h"
#include "platform/sha256.h"

namespace corvendale::service {

std::string hash(std::string_view text) {
  return base64url(platform::sha256(text));
}

bool Attempt::validState() const {
  auto dot = state.find('.');
  if (dot == std::string::npos) return false;
  std::string_view whole = state;
  auto first = whole.substr(0, dot);
  return first == session && validId(first) && validId(whole.substr(dot + 1));
}

}  // namespace corvendale::service
