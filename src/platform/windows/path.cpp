/*
 * Path arithmetic on text alone, for drive and share paths; nothing here asks the file system.
 * join and parent build or cut a string and pass it to clean, which splits off the volume,
 * resolves "." and ".." and writes backslashes. isAbsolute decides from the volume and what
 * follows it.
 */
#include "platform/path.h"

#include <vector>

namespace corvendale::platform::path {

namespace {

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}
bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of the volume at the front: "C:" or a share "\\server\share"; 0 when there is none.
std::size_t volumeLength(std::string_view p) {
  if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') return 2;
  // The shortest share takes five characters, "\\a\b"; a third separator in front would leave no
  // server name.
  if (p.size() < 5 || !isSeparator(p[0]) || !isSeparator(p[1]) || isSeparator(p[2])) return 0;
  std::size_t server = 2;
  while (server < p.size() && !isSeparator(p[server])) ++server;
  if (server + 1 >= p.size() || isSeparator(p[server + 1])) return 0;  // no share name
  std::size_t share = server + 1;
  while (share < p.size() && !isSeparator(p[share])) ++share;
  return share;
}

std::string withBackslashes(std::string_view p) {
  std::string out(p);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string clean(std::string_view raw) {
  std::string p = withBackslashes(raw);
  std::size_t volume = volumeLength(p);
  std::string out = p.substr(0, volume);
  std::string_view rest = std::string_view(p).substr(volume);
  // A share is always followed by its root.
  bool rooted = (!rest.empty() && rest.front() == '\\') || (volume > 2);
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    std::size_t end = rest.find('\\');
    std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // In "a\..\.." the first ".." cancels "a" and the second stays, as nothing is left to
      // cancel. Under a root it is dropped: "C:\..\a" gives "C:\a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  if (rooted) out += '\\';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += '\\';
    out += parts[i];
  }
  // Only the volume is left, so the current directory is named: "" gives "." and "C:" gives "C:.".
  if (out.size() == volume) out += '.';
  return out;
}

}  // namespace

std::string join(std::string_view base, std::string_view name) {
  if (base.empty()) return clean(name);
  if (name.empty()) return clean(base);
  std::string both(base);
  both += '\\';
  both += name;
  return clean(both);
}

bool isAbsolute(std::string_view p) {
  std::size_t volume = volumeLength(p);
  if (volume == 0) return false;
  if (volume > 2) return true;  // a share: its root is implied
  // "C:a" depends on the current directory of drive C, so a drive needs a separator after it.
  return p.size() > 2 && isSeparator(p[2]);
}

std::string parent(std::string_view raw) {
  std::string p = withBackslashes(raw);
  std::size_t volume = volumeLength(p);
  std::size_t last = p.rfind('\\');
  if (last == std::string::npos || last < volume) return clean(p.substr(0, volume));
  // The cut keeps the separator so that a root survives: "C:\a" gives "C:\", where "C:" would
  // become "C:.".
  return clean(p.substr(0, last + 1));
}

}  // namespace corvendale::platform::path
