/*
 * Walks the list from the front, one entry at a time, and stops at the first that exempts the
 * host.
 */
#include "platform/no_proxy.h"

#include "base/text.h"

namespace corvendale::platform {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool noProxyExempts(std::string_view host, std::string_view list) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  while (!list.empty()) {
    std::size_t end = list.find_first_of(", ");
    std::string_view entry = trim(list.substr(0, end));
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    // In "a, b" the comma and the space each end an entry, which leaves an empty one between them.
    if (entry.empty()) continue;
    if (equalFoldAscii(host, entry)) return true;
    // The size test keeps the index in range. For the entry example.com, a.example.com has its dot
    // at 13 - 11 - 1 = 1, while badexample.com has a 'd' at 2 and does not match.
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        equalFoldAscii(host.substr(host.size() - entry.size()), entry)) {
      return true;
    }
  }
  return false;
}

}  // namespace corvendale::platform
