#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvendale::service {

// One environment of the platform. An empty App (every field empty) stands for none.
struct App {
  std::string host;         // lower-case DNS name of the environment's own service
  std::string environment;  // "test" or "prod"
  std::string clientId;     // 32 lower-case hexadecimal characters
  std::string authServer;   // "https://" and the OAuth server's host, no trailing slash

  // The environment's OAuth callback: "https://" + host + "/api/auth/callback/v0".
  std::string redirectUri() const;
};

// The row of the environment table whose host equals the given one up to the case of its ASCII
// letters; nullopt for anything else (non-ASCII bytes, a trailing dot, a port, white space).
std::optional<App> lookup(std::string_view host);

// The hosts of the table with their environments, for a trace that refuses another host:
// "test.corvendale.example (test), app.corvendale.example (prod), ...".
std::string tableHosts();

}  // namespace corvendale::service
