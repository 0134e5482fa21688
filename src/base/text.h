#pragma once

#include <string>
#include <string_view>

// ASCII letter case, the only case the program folds: URL schemes, header names, host names and
// JSON keys compare without regard to it. Every other byte, non-ASCII ones included, stays as it
// is, so two names that differ outside A-Z and a-z never compare equal.
namespace corvendale {

constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with A-Z lowered to a-z.
std::string asciiLower(std::string_view text);

// Equal up to the case of ASCII letters.
bool equalFoldAscii(std::string_view a, std::string_view b);

// text begins with prefix, up to the case of ASCII letters.
bool startsWithFoldAscii(std::string_view text, std::string_view prefix);

}  // namespace corvendale
