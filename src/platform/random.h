#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace corvendale::platform {

// The system's cryptographically secure random source.
class Random {
 public:
  virtual ~Random() = default;
  // Fills every byte. Never fails: when the system source fails, the implementation ends the
  // process at once (no record, no weaker fallback), because nothing safe can follow.
  virtual void fill(std::span<std::byte> out) = 0;
};

// A fresh Identifier (43 characters of unpadded base64url) from 32 bytes of the source. The
// source ends the process itself when it fails; there is no weaker fallback.
std::string randomIdentifier(Random& source);

}  // namespace corvendale::platform
