/*
 * Builds the link that starts a sign-in, sending only the hash of the verifier, which itself stays
 * out of the URL.
 */
#include "service/authorization_url.h"

#include "service/digest.h"
#include "service/form_encoding.h"

namespace corvendale::service {

corvendale::Result<std::string> authorizationUrl(const Attempt& a, const App& app) {
  auto challenge = hash(a.verifier);
  if (!challenge) return fail(challenge.error());
  // The order here is free, since the members come out sorted by name: code_challenge ends up
  // before redirect_uri.
  const FormValues query{
      {"client_id", {app.clientId}},
      {"response_type", {"code"}},
      {"redirect_uri", {app.redirectUri()}},
      {"scope", {"login:email"}},
      {"force_confirm", {"yes"}},
      {"state", {a.state}},
      {"code_challenge", {*challenge}},
      {"code_challenge_method", {"S256"}},
  };
  return app.authServer + "/authorize?" + formEncode(query);
}

}  // namespace corvendale::service
