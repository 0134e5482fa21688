#include "service/authorization_url.h"

#include "service/form_encoding.h"

namespace corvendale::service {

std::string authorizationUrl(const attempt& a, const App& app) {
  const formValues query{
      {"client_id", {app.ClientID}},
      {"response_type", {"code"}},
      {"redirect_uri", {app.RedirectURI()}},
      {"scope", {"login:email"}},
      {"force_confirm", {"yes"}},
      {"state", {a.State}},
      {"code_challenge", {hash(a.Verifier)}},
      {"code_challenge_method", {"S256"}},
  };
  return app.AuthServer + "/authorize?" + formEncode(query);
}

}  // namespace corvendale::service
