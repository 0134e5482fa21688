#pragma once

#include <chrono>
#include <cstdint>

namespace corvendale::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current wall-clock time, with its fraction of a second.
  virtual std::chrono::system_clock::time_point now() = 0;
};

// Whole seconds of Unix time, the fraction dropped.
inline std::int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace corvendale::platform
