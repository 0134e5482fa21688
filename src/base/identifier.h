#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace corvendale {

// Unpadded base64url (RFC 4648 section 5) of the bytes.
std::string base64url(std::span<const std::byte> bytes);

// Identifiers: 43 characters of unpadded base64url that decode strictly to 32 bytes (a fresh
// one comes from platform::randomIdentifier).

// True exactly for 43 bytes of strict unpadded base64url whose last character has its two unused
// low bits zero, so that it decodes to exactly 32 bytes.
bool validId(std::string_view text);

}  // namespace corvendale
