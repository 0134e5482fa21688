#include "service/attempt.h"

#include "base/identifier.h"
#include "platform/sha256.h"

namespace corvendale::service {

std::string hash(std::string_view text) {
  return base64url(platform::sha256(text));
}

bool attempt::validState() const {
  auto dot = State.find('.');
  if (dot == std::string::npos) return false;
  std::string_view state = State;
  auto session = state.substr(0, dot);
  return session == Session && validID(session) && validID(state.substr(dot + 1));
}

}  // namespace corvendale::service
