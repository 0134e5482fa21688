#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 as the program reads and writes it: the strings of JSON, project keys, and the system's
// UTF-16 names on Windows. Inline, because the JSON reader decodes with it byte by byte.
namespace corvendale {

// One decoded sequence: its code point and its length in bytes.
struct Rune {
  char32_t cp;
  std::size_t length;
};

// Decodes the UTF-8 sequence at s[i] (i < s.size()); length 0 when it is malformed: a byte that
// starts no sequence, a sequence cut short, an overlong form, a surrogate, a value past U+10FFFF.
inline Rune runeAt(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return {((c & 0x1Fu) << 6) | (b(1) & 0x3Fu), 2};
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    char32_t v = ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) return {v, 3};
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t v =
        ((c & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
    if (v >= 0x10000 && v <= 0x10FFFF) return {v, 4};
  }
  return {0xFFFD, 0};
}

// Whether all of s is well-formed UTF-8.
inline bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    Rune r = runeAt(s, i);
    if (r.length == 0) return false;
    i += r.length;
  }
  return true;
}

// Appends cp (at most U+10FFFF) in UTF-8's form. A surrogate value gets the three bytes of its
// own value, which are no UTF-8.
inline void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace corvendale
