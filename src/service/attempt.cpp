#include "service/attempt.h"

#include "base/identifier.h"
#include "platform/sha256.h"
#include "service/client.h"

namespace corvendale::service {

std::string hash(std::string_view text) {
  return base64url(platform::sha256(text));
}

bool attempt::validState() const {
  auto dot = State.find('.');
  if (dot == std::string::npos) return false;
  std::string_view state = State;
  auto session = state.substr(0, dot);
  return session == Session && validID(session) && validID(state.substr(dot + 1));
}

std::string attempt::link(const App& app) const {
  const formValues query{
      {"client_id", {app.ClientID}},
      {"response_type", {"code"}},
      {"redirect_uri", {app.RedirectURI()}},
      {"scope", {"login:email"}},
      {"force_confirm", {"yes"}},
      {"state", {State}},
      {"code_challenge", {hash(Verifier)}},
      {"code_challenge_method", {"S256"}},
  };
  return app.AuthServer + "/authorize?" + formEncode(query);
}

}  // namespace corvendale::service
