#include "platform/windows/proxy.h"

#include <charconv>

#include "base/text.h"
#include "platform/no_proxy.h"

namespace corvendale::platform::windows {

namespace {

std::optional<std::string> firstSet(const VariableLookup& variable, std::string_view lower,
                                    std::string_view upper) {
  if (auto v = variable(lower)) return v;
  return variable(upper);
}

Result<std::string> server(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    if (!equalFoldAscii(url.substr(0, scheme), "http")) {
      return fail(invalidArgument("proxy: only http:// proxies are served"));
    }
    url.remove_prefix(scheme + 3);
  }
  url = url.substr(0, url.find('/'));
  if (url.find('@') != std::string_view::npos) {
    return fail(invalidArgument("proxy: credentials in the proxy URL are not served"));
  }
  std::string_view host = url;
  std::string_view port = "1080";
  std::size_t colon = url.rfind(':');
  std::size_t bracket = url.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = url.substr(0, colon);
    port = url.substr(colon + 1);
  }
  unsigned number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (host.empty() || ec != std::errc() || end != port.data() + port.size() || number == 0 ||
      number > 65535) {
    return fail(invalidArgument("proxy: malformed proxy URL"));
  }
  return std::string(host) + ":" + std::to_string(number);
}

}  // namespace

Result<ProxyRoute> proxyFor(std::string_view host, const VariableLookup& variable) {
  auto url = firstSet(variable, "https_proxy", "HTTPS_PROXY");
  if (!url || url->empty()) return ProxyRoute{};
  if (auto list = firstSet(variable, "no_proxy", "NO_PROXY"); list && noProxyExempts(host, *list)) {
    return ProxyRoute{};
  }
  auto s = server(*url);
  if (!s) return fail(s.error());
  return ProxyRoute{*s};
}

}  // namespace corvendale::platform::windows
