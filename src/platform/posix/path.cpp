/*
 * Joins, splits and cleans slash-separated paths purely as text: the file system is not consulted,
 * so ".." after a symbolic link removes the link's name and not its target's.
 */
#include "platform/path.h"

#include <vector>

namespace corvendale::platform::path {

namespace {

// Lexical cleaning: repeated separators collapse, "." components go, ".." removes the component
// before it (and is dropped at the root of an absolute path), no trailing separator.
std::string clean(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t end = p.find('/', i);
    if (end == std::string_view::npos) end = p.size();
    std::string_view part = p.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        // A relative path keeps the ".." it cannot resolve: "a/../.." pushes a, pops it, then
        // keeps the second "..".
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

}  // namespace

std::string join(std::string_view base, std::string_view name) {
  if (base.empty()) return clean(name);
  if (name.empty()) return clean(base);
  std::string joined(base);
  // An absolute name still lands below base: "/a" and "/b" give "/a//b", cleaned to "/a/b".
  joined += '/';
  joined += name;
  return clean(joined);
}

bool isAbsolute(std::string_view p) {
  return !p.empty() && p.front() == '/';
}

std::string parent(std::string_view p) {
  std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the prefix so that "/config.json" yields "/"; an empty prefix would become
  // ".".
  return clean(p.substr(0, slash + 1));
}

}  // namespace corvendale::platform::path
