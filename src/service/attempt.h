#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "service/environment_table.h"

namespace corvendale::service {

// SHA-256 of the text's bytes as unpadded base64url (43 characters): the S256 transform.
std::string hash(std::string_view text);

// One sign-in attempt, as client.start fills it and as it is stored (kind "attempts").
struct attempt {
  std::string Host;      // the environment service that is polled
  std::string Session;   // session id from the start response
  std::string State;     // session id, ".", an Identifier
  std::string Verifier;  // PKCE code verifier; secret
  std::string Proof;     // proof whose hash opened the session; secret
  std::string Previous;  // the project's connection id when the attempt began, or empty

  static constexpr auto jsonFields() {
    return std::tuple{
        json::field{"host", &attempt::Host},   json::field{"session_id", &attempt::Session},
        json::field{"state", &attempt::State}, json::field{"verifier", &attempt::Verifier},
        json::field{"proof", &attempt::Proof}, json::field{"previous", &attempt::Previous}};
  }
  bool operator==(const attempt&) const = default;

  // The state is the session id, ".", and an Identifier, and the session id is one too.
  bool validState() const;
};

}  // namespace corvendale::service
