#include "platform/windows/proxy.h"

#include <charconv>

#include "base/json.h"

namespace corvendale::platform::windows {

namespace {

std::optional<std::string> firstSet(const VariableLookup& variable, std::string_view lower,
                                    std::string_view upper) {
  if (auto v = variable(lower)) return v;
  return variable(upper);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool exempt(std::string_view host, std::string_view list) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  while (!list.empty()) {
    std::size_t end = list.find_first_of(", ");
    std::string_view entry = trim(list.substr(0, end));
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    if (entry.empty()) continue;
    if (json::equalFoldAscii(host, entry)) return true;
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        json::equalFoldAscii(host.substr(host.size() - entry.size()), entry)) {
      return true;
    }
  }
  return false;
}

Result<std::string> server(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    if (!json::equalFoldAscii(url.substr(0, scheme), "http")) {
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
  if (auto list = firstSet(variable, "no_proxy", "NO_PROXY"); list && exempt(host, *list)) {
    return ProxyRoute{};
  }
  auto s = server(*url);
  if (!s) return fail(s.error());
  return ProxyRoute{*s};
}

}  // namespace corvendale::platform::windows
