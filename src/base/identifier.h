#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace corvendale {

namespace platform {
class random;
}

// Unpadded base64url (RFC 4648 section 5) of the bytes.
std::string base64url(std::span<const std::byte> bytes);

// Identifiers: 43 characters of unpadded base64url that decode strictly to 32 bytes.
namespace identifier {

// A fresh Identifier from 32 bytes of the random source. The source aborts the process itself
// when it fails; there is no weaker fallback.
std::string random(platform::random& source);

}  // namespace identifier

// True exactly for 43 bytes of strict unpadded base64url whose last character has its two unused
// low bits zero, so that it decodes to exactly 32 bytes.
bool validID(std::string_view text);

}  // namespace corvendale
