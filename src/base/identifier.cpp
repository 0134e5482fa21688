#include "base/identifier.h"

#include <array>

namespace corvendale {

namespace {
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}
}  // namespace

std::string base64url(std::span<const std::byte> bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (std::to_integer<unsigned>(bytes[i]) << 16) |
                 (std::to_integer<unsigned>(bytes[i + 1]) << 8) |
                 std::to_integer<unsigned>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = std::to_integer<unsigned>(bytes[i]) << 16;
    if (rest == 2) v |= std::to_integer<unsigned>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
  }
  return out;
}

bool validId(std::string_view text) {
  // A table rather than sextet's comparisons: the characters of an id are random, so those
  // branches would be mispredicted at nearly every character of a large configuration.
  static constexpr auto values = [] {
    std::array<signed char, 256> t{};
    for (int c = 0; c < 256; ++c) {
      t[static_cast<std::size_t>(c)] = static_cast<signed char>(sextet(static_cast<char>(c)));
    }
    return t;
  }();
  if (text.size() != 43) return false;
  int any = 0;
  for (char c : text) any |= values[static_cast<unsigned char>(c)];
  // 32 bytes fill 256 of the 258 bits of 43 characters; the last two must be zero.
  return any >= 0 && (values[static_cast<unsigned char>(text.back())] & 3) == 0;
}

}  // namespace corvendale
