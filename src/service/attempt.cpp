#include "service/attempt.h"

#include "base/identifier.h"
#include "platform/sha256.h"

namespace corvendale::service {

corvendale::Result<std::string> hash(std::string_view text) {
  auto digest = platform::sha256(text);
  if (!digest) return fail(digest.error());
  return base64url(*digest);
}

Error digestUnavailable(platform::Trace& trace, const Error& cause) {
  trace.line("sign-in: no SHA-256 digest: " + cause.text());
  return errors::unavailable;
}

bool Attempt::validState() const {
  auto dot = state.find('.');
  if (dot == std::string::npos) return false;
  std::string_view whole = state;
  auto first = whole.substr(0, dot);
  return first == session && validId(first) && validId(whole.substr(dot + 1));
}

}  // namespace corvendale::service
