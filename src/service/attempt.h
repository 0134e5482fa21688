#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace corvendale::service {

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
