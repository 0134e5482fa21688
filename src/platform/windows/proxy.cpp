/*
 * Decides whether a request goes straight to its host or through an HTTP proxy. proxyFor reads the
 * variables through the lookup it is given and tests the exemption list; a URL that still applies
 * goes to server, which takes off scheme, credentials and path before it splits host from port.
 */
#include "platform/windows/proxy.h"

#include <charconv>

#include "base/text.h"
#include "platform/no_proxy.h"

namespace corvendale::platform::windows {

namespace {

std::optional<std::string> firstSet(const VariableLookup& variable, std::string_view lower,
                                    std::string_view upper) {
  // Set but empty still counts as set: an empty https_proxy hides HTTPS_PROXY and gives a direct
  // connection.
  if (auto v = variable(lower)) return v;
  return variable(upper);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits: "%2F" gives 2 * 16 + 15 = 47, a "/", while "%zz" or a final
    // "%4" is copied as it stands.
    int high = text[i] == '%' && i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low < 0) {
      out += text[i];
      continue;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

Result<ProxyRoute> server(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    if (!equalFoldAscii(url.substr(0, scheme), "http")) {
      return fail(invalidArgument("proxy: only http:// proxies are served"));
    }
    url.remove_prefix(scheme + 3);
  }
  ProxyRoute route;
  // A password typed without percent-encoding may hold "/", so the credentials end at the
  // last "@", wherever it stands.
  if (std::size_t at = url.rfind('@'); at != std::string_view::npos) {
    std::string_view credentials = url.substr(0, at);
    // Split before decoding, at the first colon: later colons belong to the password, and one in
    // the user name must be written "%3A".
    std::size_t colon = credentials.find(':');
    route.user = percentDecoded(credentials.substr(0, colon));
    if (colon != std::string_view::npos)
      route.password = percentDecoded(credentials.substr(colon + 1));
    url.remove_prefix(at + 1);
  }
  url = url.substr(0, url.find('/'));
  std::string_view host = url;
  std::string_view port = "1080";
  std::size_t colon = url.rfind(':');
  std::size_t bracket = url.rfind(']');
  // A colon inside brackets is part of an IPv6 address: "[::1]" keeps the default port,
  // "[::1]:3128" sets its own.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = url.substr(0, colon);
    port = url.substr(colon + 1);
  }
  unsigned number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The whole port must be digits, so "80x" and the empty port of "gw:" are refused.
  if (host.empty() || ec != std::errc() || end != port.data() + port.size() || number == 0 ||
      number > 65535) {
    return fail(invalidArgument("proxy: malformed proxy URL"));
  }
  route.server = std::string(host) + ":" + std::to_string(number);
  return route;
}

}  // namespace

Result<ProxyRoute> proxyFor(std::string_view host, const VariableLookup& variable) {
  auto url = firstSet(variable, "https_proxy", "HTTPS_PROXY");
  if (!url || url->empty()) return ProxyRoute{};
  // Tested before the URL is parsed, so a malformed proxy URL gives no error for an exempt host.
  if (auto list = firstSet(variable, "no_proxy", "NO_PROXY"); list && noProxyExempts(host, *list)) {
    return ProxyRoute{};
  }
  return server(*url);
}

}  // namespace corvendale::platform::windows
