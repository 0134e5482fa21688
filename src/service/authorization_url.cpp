#include "service/authorization_url.h"

#include "service/form_encoding.h"

namespace corvendale::service {

std::string authorizationUrl(const Attempt& a, const App& app) {
  const FormValues query{
      {"client_id", {app.clientId}},
      {"response_type", {"code"}},
      {"redirect_uri", {app.redirectUri()}},
      {"scope", {"login:email"}},
      {"force_confirm", {"yes"}},
      {"state", {a.state}},
      {"code_challenge", {hash(a.verifier)}},
      {"code_challenge_method", {"S256"}},
  };
  return app.authServer + "/authorize?" + formEncode(query);
}

}  // namespace corvendale::service
