#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

// The request and response records of the environment service's sign-in endpoints and of the
// OAuth server's token endpoint.
namespace corvendale::service {

// The service's wire wrapper: {"data": value}.
template <class T>
struct envelope {
  T Data;
  static constexpr auto jsonFields() { return std::tuple{json::field{"data", &envelope::Data}}; }
  bool operator==(const envelope&) const = default;
};

namespace oauthStartV0Pkg {
struct Request {
  std::string ProofHash;
  static constexpr auto jsonFields() {
    return std::tuple{json::field{"proof_hash", &Request::ProofHash}};
  }
  bool operator==(const Request&) const = default;
};
struct Response {
  std::string SessionID;
  std::string State;
  std::int64_t ExpiresAt = 0;
  std::int64_t Interval = 0;
  static constexpr auto jsonFields() {
    return std::tuple{json::field{"session_id", &Response::SessionID},
                      json::field{"state", &Response::State},
                      json::field{"expires_at", &Response::ExpiresAt},
                      json::field{"interval", &Response::Interval}};
  }
  bool operator==(const Response&) const = default;
};
}  // namespace oauthStartV0Pkg

namespace oauthResultV0Pkg {
struct Request {
  std::string SessionID;
  std::string Proof;
  static constexpr auto jsonFields() {
    return std::tuple{json::field{"session_id", &Request::SessionID},
                      json::field{"proof", &Request::Proof}};
  }
  bool operator==(const Request&) const = default;
};
struct Response {
  std::string Status;
  std::string Code;
  static constexpr auto jsonFields() {
    return std::tuple{json::field{"status", &Response::Status},
                      json::field{"code", &Response::Code}};
  }
  bool operator==(const Response&) const = default;
};
}  // namespace oauthResultV0Pkg

struct tokenResponse {
  std::string AccessToken;
  static constexpr auto jsonFields() {
    return std::tuple{json::field{"access_token", &tokenResponse::AccessToken}};
  }
  bool operator==(const tokenResponse&) const = default;
};

struct accountResponse {
  std::string ID;
  static constexpr auto jsonFields() {
    return std::tuple{json::field{"qoId", &accountResponse::ID}};
  }
  bool operator==(const accountResponse&) const = default;
};

}  // namespace corvendale::service
