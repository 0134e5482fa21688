#pragma once

#include <cstddef>
#include <span>

namespace corvendale::platform {

// The system's cryptographically secure random source.
class random {
 public:
  virtual ~random() = default;
  // Fills every byte. Never fails: when the system source fails, the implementation ends the
  // process at once (no record, no weaker fallback), because nothing safe can follow.
  virtual void fill(std::span<std::byte> out) = 0;
};

}  // namespace corvendale::platform
