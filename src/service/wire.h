/*
 * Describes the JSON bodies of the sign-in as plain structs. In each, jsonFields() pairs a wire
 * name with a member, and the JSON code reads and writes the struct through that list. The client
 * decodes the service's answers inside an Envelope and the token answer without one. A member
 * missing from an answer keeps its initial value, so callers test for empty text or zero.
 */
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

// The request and response records of the environment service's sign-in endpoints and of the
// OAuth server's token endpoint.
namespace corvendale::service {

// The service's wire wrapper: {"data": value}.
template <class T>
struct Envelope {
  T data;
  static constexpr auto jsonFields() { return std::tuple{json::Field{"data", &Envelope::data}}; }
  bool operator==(const Envelope&) const = default;
};

namespace oauthstart {
struct Request {
  std::string proofHash;
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"proof_hash", &Request::proofHash}};
  }
  bool operator==(const Request&) const = default;
};
struct Response {
  std::string sessionId;
  std::string state;
  // In Unix seconds; start() compares it with the clock, and the initial 0 falls outside its
  // window.
  std::int64_t expiresAt = 0;
  // Not used by start(), yet a value that is no integer, such as 2.5, fails the whole answer.
  std::int64_t interval = 0;
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"session_id", &Response::sessionId},
                      json::Field{"state", &Response::state},
                      json::Field{"expires_at", &Response::expiresAt},
                      json::Field{"interval", &Response::interval}};
  }
  bool operator==(const Response&) const = default;
};
}  // namespace oauthstart

namespace oauthresult {
struct Request {
  std::string sessionId;
  std::string proof;
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"session_id", &Request::sessionId},
                      json::Field{"proof", &Request::proof}};
  }
  bool operator==(const Request&) const = default;
};
struct Response {
  // Kept as text so that an unknown word still decodes and result() decides what it means.
  std::string status;
  std::string code;
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"status", &Response::status},
                      json::Field{"code", &Response::code}};
  }
  bool operator==(const Response&) const = default;
};
}  // namespace oauthresult

struct TokenResponse {
  std::string accessToken;
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"access_token", &TokenResponse::accessToken}};
  }
  bool operator==(const TokenResponse&) const = default;
};

struct AccountResponse {
  // Empty when the answer names no account, which check() reports as a mismatch.
  std::string id;
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"qoId", &AccountResponse::id}};
  }
  bool operator==(const AccountResponse&) const = default;
};

}  // namespace corvendale::service
