/*
 * Chains the platform's SHA-256 with base64url encoding, and turns a failed digest into one trace
 * line plus the plain unavailable error.
 */
#include "service/digest.h"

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

}  // namespace corvendale::service
