#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/trace.h"

namespace corvendale::service {

// SHA-256 of the text's bytes as unpadded base64url (43 characters): the S256 transform of PKCE,
// which makes the proof's digest that opens a session and the verifier's challenge in the
// authorization URL. When the digest cannot be made (the system's hash library cannot be
// loaded), its error unchanged.
corvendale::Result<std::string> hash(std::string_view text);

// What a sign-in answers when its digests cannot be made: unavailable, since the service cannot
// be asked in the way the sign-in requires. The cause, which names the library, goes to the
// trace.
Error digestUnavailable(platform::Trace& trace, const Error& cause);

}  // namespace corvendale::service
