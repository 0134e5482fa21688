/*
 * Builds the form body in one string: formEncode walks the map and has escapeQuery append each key
 * and value to it.
 */
#include "service/form_encoding.h"

namespace corvendale::service {

namespace {

void escapeQuery(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char c : s) {
    // Where char is signed, a byte from 0x80 up would be negative and u >> 4 would index outside
    // hex. As unsigned, 0xC3 splits into 12 and 3 and gives %C3.
    auto u = static_cast<unsigned char>(c);
    bool plain = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                 u == '-' || u == '.' || u == '_' || u == '~';
    if (plain) {
      out += c;
    } else if (u == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
}

}  // namespace

std::string formEncode(const FormValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {  // std::map keeps keys in byte order
    for (const auto& value : list) {
      if (!out.empty()) out += '&';
      escapeQuery(out, key);
      out += '=';
      escapeQuery(out, value);
    }
  }
  return out;
}

}  // namespace corvendale::service
