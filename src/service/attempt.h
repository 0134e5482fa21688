#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "platform/trace.h"
#include "service/environment_table.h"

namespace corvendale::service {

// SHA-256 of the text's bytes as unpadded base64url (43 characters): the S256 transform. When
// the digest cannot be made (the system's hash library cannot be loaded), its error unchanged.
corvendale::Result<std::string> hash(std::string_view text);

// What a sign-in answers when its digests cannot be made: unavailable, since the service cannot
// be asked in the way the sign-in requires. The cause, which names the library, goes to the
// trace.
Error digestUnavailable(platform::Trace& trace, const Error& cause);

// One sign-in attempt, as client.start fills it and as it is stored (kind "attempts").
struct Attempt {
  std::string host;      // the environment service that is polled
  std::string session;   // session id from the start response
  std::string state;     // session id, ".", an Identifier
  std::string verifier;  // PKCE code verifier; secret
  std::string proof;     // proof whose hash opened the session; secret
  std::string previous;  // the project's connection id when the attempt began, or empty

  static constexpr auto jsonFields() {
    return std::tuple{
        json::Field{"host", &Attempt::host},   json::Field{"session_id", &Attempt::session},
        json::Field{"state", &Attempt::state}, json::Field{"verifier", &Attempt::verifier},
        json::Field{"proof", &Attempt::proof}, json::Field{"previous", &Attempt::previous}};
  }
  bool operator==(const Attempt&) const = default;

  // The state is the session id, ".", and an Identifier, and the session id is one too.
  bool validState() const;
};

}  // namespace corvendale::service
