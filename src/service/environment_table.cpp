/*
 * Answers questions about hosts by walking the generated environment rows: lookup copies the
 * matching row into an App of its own strings, and tableHosts joins the rows into one line.
 */
#include "service/environment_table.h"

#include "base/text.h"
#include "service/environments.h"

namespace corvendale::service {

std::string App::redirectUri() const {
  return "https://" + host + "/api/auth/callback/v0";
}

std::optional<App> lookup(std::string_view host) {
  // Lower-casing is ASCII only, so a non-ASCII byte could only ever match by accident.
  for (char c : host) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  const std::string lower = asciiLower(host);
  for (const auto& row : generated::environments) {
    // Only the argument was lower-cased, so a table row with an upper-case letter in its host
    // would never match.
    if (row.host == lower) {
      return App{std::string(row.host), std::string(row.environment), std::string(row.clientId),
                 std::string(row.authServer)};
    }
  }
  return std::nullopt;
}

std::string tableHosts() {
  std::string out;
  for (const auto& row : generated::environments) {
    if (!out.empty()) out += ", ";
    out += row.host;
    out += " (";
    out += row.environment;
    out += ')';
  }
  return out;
}

}  // namespace corvendale::service
