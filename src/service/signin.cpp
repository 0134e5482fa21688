// The four requests of the browser sign-in. Each checks what the workflow relies on and adds
// only invalid_response and account_mismatch to the errors of call().

#include "base/identifier.h"
#include "service/client.h"
#include "service/digest.h"

namespace corvendale::service {

namespace {

// The latest accepted expiry of a new session, in seconds after now.
constexpr std::int64_t longestSession = 630;

// Refuses a space, tab, carriage return or line feed at any place. An empty text passes, which is
// why exchange() tests for that on its own.
bool oneLine(std::string_view token) {
  return token.find_first_of(" \r\n\t") == std::string_view::npos;
}

}  // namespace

// Draws the verifier first and the proof second. The request carries just the hash of the proof;
// the proof itself stays in the Attempt for result(), and the verifier stays there as the value
// exchange() takes.
corvendale::Result<Client::Started> Client::start(const App& app, std::string_view previous) {
  std::string verifier = platform::randomIdentifier(rng_);
  std::string proof = platform::randomIdentifier(rng_);
  auto proofHash = hash(proof);
  if (!proofHash) return fail(digestUnavailable(trace_, proofHash.error()));
  Envelope<oauthstart::Response> got;
  if (auto sent = call("https://" + app.host + "/api/auth/start/v0",
                       oauthstart::Request{.proofHash = *proofHash}, "", got);
      !sent) {
    return fail(sent.error());
  }
  Started s;
  s.opened = Attempt{.host = app.host,
                     .session = got.data.sessionId,
                     .state = got.data.state,
                     .verifier = std::move(verifier),
                     .proof = std::move(proof),
                     .previous = std::string(previous)};
  // The clock is read after the answer has arrived. With now at 1000, expiries from 1001 to 1630
  // pass, while 1000 and 1631 fail; a missing expires_at decodes to 0 and fails as not later than
  // now.
  std::int64_t now = platform::unixSeconds(time_.now());
  std::int64_t expires = got.data.expiresAt;
  if (!s.opened.validState() || expires <= now || expires > now + longestSession) {
    return fail(errors::invalidResponse);
  }
  s.expires = expires;
  return s;
}

corvendale::Result<Client::Polled> Client::result(const Attempt& a) {
  Envelope<oauthresult::Response> got;
  if (auto sent = call("https://" + a.host + "/api/auth/result/v0",
                       oauthresult::Request{.sessionId = a.session, .proof = a.proof}, "", got);
      !sent) {
    return fail(sent.error());
  }
  // The word arrives as text: one that is none of the session's words is no answer the sign-in
  // can act on.
  auto status = valueNamed<SessionStatus>(got.data.status);
  if (!status) return fail(errors::invalidResponse);
  // A code sent with another word is dropped: denied with code c comes back with an empty code.
  if (*status != SessionStatus::ready) return Polled{*status, {}};
  if (got.data.code.empty()) return fail(errors::invalidResponse);
  return Polled{*status, std::move(got.data.code)};
}

corvendale::Result<std::string> Client::exchange(const App& app, std::string_view verifier,
                                                 std::string_view code) {
  const FormValues form{
      {"grant_type", {"authorization_code"}}, {"client_id", {app.clientId}},
      {"code", {std::string(code)}},          {"code_verifier", {std::string(verifier)}},
      {"redirect_uri", {app.redirectUri()}},
  };
  TokenResponse got;
  if (auto sent = call(app.authServer + "/token", form, "", got); !sent) return fail(sent.error());
  // An answer without access_token leaves the text empty, so the first test covers a missing token
  // as well as an empty one.
  if (got.accessToken.empty() || !oneLine(got.accessToken)) return fail(errors::invalidResponse);
  return std::move(got.accessToken);
}

corvendale::Result<void> Client::check(std::string_view host, std::string_view token,
                                       std::string_view expected) {
  // An empty token means no Authorization header in the calls above, so it is stopped before a
  // request goes out.
  if (token.empty()) return fail(errors::invalidResponse);
  Envelope<AccountResponse> got;
  if (auto sent =
          call("https://" + std::string(host) + "/api/user/getQoId/v0", NoBody{}, token, got);
      !sent) {
    return fail(sent.error());
  }
  // Must come before the comparison: with no expected id, the line below accepts whatever id
  // arrives, and an answer without one would pass.
  if (got.data.id.empty()) return fail(errors::accountMismatch);
  if (!expected.empty() && got.data.id != expected) return fail(errors::accountMismatch);
  return {};
}

}  // namespace corvendale::service
