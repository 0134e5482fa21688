#pragma once

#include <string_view>

namespace corvendale::platform {

// Whether a no-proxy list (no_proxy, NO_PROXY) exempts the host, as the POSIX build's HTTPS
// library reads one: entries separated by commas or spaces; "*" exempts every host; an entry
// exempts the host equal to it or ending in "." + it (a leading or trailing dot of the entry, and
// a trailing dot of the host, are ignored), letters compared without regard to case.
bool noProxyExempts(std::string_view host, std::string_view list);

}  // namespace corvendale::platform
