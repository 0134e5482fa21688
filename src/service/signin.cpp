// The four requests of the browser sign-in. Each checks what the workflow relies on and adds
// only invalid_response and account_mismatch to the errors of call().

#include <array>

#include "base/identifier.h"
#include "service/client.h"

namespace corvendale::service {

namespace {

// The latest accepted expiry of a new session, in seconds after now.
constexpr std::int64_t longestSession = 630;

bool oneLine(std::string_view token) {
  return token.find_first_of(" \r\n\t") == std::string_view::npos;
}

}  // namespace

corvendale::result<client::started> client::start(const App& app, std::string_view previous) {
  std::string verifier = platform::randomIdentifier(rng_);
  std::string proof = platform::randomIdentifier(rng_);
  envelope<oauthStartV0Pkg::Response> got;
  if (auto sent = call("https://" + app.Host + "/api/auth/start/v0",
                       oauthStartV0Pkg::Request{.ProofHash = hash(proof)}, "", got);
      !sent) {
    return fail(sent.error());
  }
  started s;
  s.opened = attempt{.Host = app.Host,
                     .Session = got.Data.SessionID,
                     .State = got.Data.State,
                     .Verifier = std::move(verifier),
                     .Proof = std::move(proof),
                     .Previous = std::string(previous)};
  std::int64_t now = platform::unixSeconds(time_.now());
  std::int64_t expires = got.Data.ExpiresAt;
  if (!s.opened.validState() || expires <= now || expires > now + longestSession) {
    return fail(errors::invalid_response);
  }
  s.expires = expires;
  return s;
}

corvendale::result<client::polled> client::result(const attempt& a) {
  envelope<oauthResultV0Pkg::Response> got;
  if (auto sent =
          call("https://" + a.Host + "/api/auth/result/v0",
               oauthResultV0Pkg::Request{.SessionID = a.Session, .Proof = a.Proof}, "", got);
      !sent) {
    return fail(sent.error());
  }
  const std::string& status = got.Data.Status;
  if (status == "ready") {
    if (got.Data.Code.empty()) return fail(errors::invalid_response);
    return polled{status, got.Data.Code};
  }
  static constexpr std::array<std::string_view, 6> waiting{"pending", "denied",   "expired",
                                                           "invalid", "conflict", "consumed"};
  for (auto word : waiting) {
    if (status == word) return polled{status, {}};
  }
  return fail(errors::invalid_response);
}

corvendale::result<std::string> client::exchange(const App& app, std::string_view verifier,
                                                 std::string_view code) {
  const formValues form{
      {"grant_type", {"authorization_code"}}, {"client_id", {app.ClientID}},
      {"code", {std::string(code)}},          {"code_verifier", {std::string(verifier)}},
      {"redirect_uri", {app.RedirectURI()}},
  };
  tokenResponse got;
  if (auto sent = call(app.AuthServer + "/token", form, "", got); !sent) return fail(sent.error());
  if (got.AccessToken.empty() || !oneLine(got.AccessToken)) return fail(errors::invalid_response);
  return std::move(got.AccessToken);
}

corvendale::result<void> client::check(std::string_view host, std::string_view token,
                                       std::string_view expected) {
  if (token.empty()) return fail(errors::invalid_response);
  envelope<accountResponse> got;
  if (auto sent =
          call("https://" + std::string(host) + "/api/user/getQoId/v0", noBody{}, token, got);
      !sent) {
    return fail(sent.error());
  }
  if (got.Data.ID.empty()) return fail(errors::account_mismatch);
  if (!expected.empty() && got.Data.ID != expected) return fail(errors::account_mismatch);
  return {};
}

}  // namespace corvendale::service
