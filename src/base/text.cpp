/*
 * Lowers and compares text one byte at a time; the comparisons all rest on the one-character
 * asciiLower.
 */
#include "base/text.h"

namespace corvendale {

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool equalFoldAscii(std::string_view a, std::string_view b) {
  // Unequal lengths never match, and equal ones keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool startsWithFoldAscii(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalFoldAscii(text.substr(0, prefix.size()), prefix);
}

}  // namespace corvendale
