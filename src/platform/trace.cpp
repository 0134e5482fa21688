#include "platform/trace.h"

#include <cstdio>

namespace corvendale::platform {

namespace {

class NoTrace final : public Trace {
 public:
  bool enabled() const override { return false; }
  void line(std::string_view) override {}
};

// Scheme, user information and port are dropped; what remains ends at the path.
std::string_view authorityOf(std::string_view url, std::string_view& rest) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos)
    url.remove_prefix(scheme + 3);
  auto end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority;
}

}  // namespace

Trace& noTrace() {
  static NoTrace none;
  return none;
}

std::string traceLine(std::chrono::system_clock::time_point at, std::int64_t pid,
                      std::string_view text) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(at);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};
  char head[64];
  std::snprintf(head, sizeof head, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ %lld ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()),
                static_cast<int>(clock.subseconds().count()), static_cast<long long>(pid));
  std::string out = head;
  out.reserve(out.size() + text.size() + 1);
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    out += u < 0x20 || u == 0x7f ? ' ' : c;
  }
  out += '\n';
  return out;
}

std::string traceTarget(std::string_view url) {
  std::string_view rest;
  std::string_view authority = authorityOf(url, rest);
  if (auto colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    authority = authority.substr(0, colon);
  }
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  std::string out(authority);
  out += path.empty() ? std::string_view("/") : path;
  return out;
}

std::string traceProxy(std::string_view proxyUrl) {
  // A password typed without percent-encoding may hold "/", "?" or "#", which end the authority
  // before its "@": everything up to the value's last "@" goes, wherever that "@" stands.
  if (auto at = proxyUrl.rfind('@'); at != std::string_view::npos) proxyUrl.remove_prefix(at + 1);
  std::string_view rest;
  return std::string(authorityOf(proxyUrl, rest));
}

std::string traceRequest(std::string_view method, std::string_view url, std::string_view route,
                         int status, std::string_view failure,
                         std::chrono::steady_clock::duration took) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  std::string out = "https: ";
  out += method;
  out += ' ';
  out += traceTarget(url);
  if (!route.empty()) {
    out += ' ';
    out += route;
  }
  const std::string after = std::to_string(ms) + " ms";
  if (failure.empty()) return out + ": " + std::to_string(status) + " in " + after;
  return out + ": failed after " + after + ": " + std::string(failure);
}

}  // namespace corvendale::platform
