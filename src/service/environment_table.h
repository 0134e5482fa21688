#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvendale::service {

// One environment of the platform. An empty App (every field empty) stands for none.
struct App {
  std::string Host;         // lower-case DNS name of the environment's own service
  std::string Environment;  // "test" or "prod"
  std::string ClientID;     // 32 lower-case hexadecimal characters
  std::string AuthServer;   // "https://" and the OAuth server's host, no trailing slash

  // The environment's OAuth callback: "https://" + Host + "/api/auth/callback/v0".
  std::string RedirectURI() const;
};

// The row of the environment table whose Host equals host up to the case of its ASCII letters;
// nullopt for anything else (non-ASCII bytes, a trailing dot, a port, white space).
std::optional<App> Lookup(std::string_view host);

}  // namespace corvendale::service
