#pragma once

// Which proxy a request goes through, from the usual variables, read the way the POSIX build's
// HTTPS library reads them: https_proxy, else HTTPS_PROXY; no_proxy, else NO_PROXY.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvendale::platform::windows {

struct ProxyRoute {
  // Empty: connect directly. Else "host:port" of an HTTP proxy that is sent CONNECT.
  std::string server;
  // The credentials of the proxy URL, percent-decoded, for the proxy alone; both empty when the
  // URL carries none. The password never reaches an error text or the trace.
  std::string user;
  std::string password;
};

using VariableLookup = std::function<std::optional<std::string>(std::string_view)>;

// The route to the host. An empty proxy variable means none. A proxy URL may be
// "[user[:password]@]host[:port]" or "http://[user[:password]@]host[:port][/]"; the port
// defaults to 1080, and the credentials end at the URL's last "@", each percent-decoded (a "%"
// that starts no escape stays as it is). A proxy URL that cannot be served (another scheme, a
// malformed port) gives ErrorKind::invalidArgument, with a text that quotes nothing of it.
// no_proxy is a list separated by commas or spaces: "*" exempts every host; an entry exempts the
// host equal to it or ending in "." + it (a leading dot of the entry is ignored), letters
// compared without regard to case.
Result<ProxyRoute> proxyFor(std::string_view host, const VariableLookup& variable);

}  // namespace corvendale::platform::windows
