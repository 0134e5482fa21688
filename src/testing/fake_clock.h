#pragma once

#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace corvendale::testkit {

// A clock that stands still until it is set or advanced. It counts how often it was read.
class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(std::int64_t unixSeconds = 1'800'000'000) { set(unixSeconds); }

  std::chrono::system_clock::time_point now() override {
    ++reads;
    return at;
  }
  void set(std::int64_t unixSeconds, std::chrono::milliseconds fraction = {}) {
    at = std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds)) + fraction;
  }
  void advance(std::chrono::seconds by) { at += by; }
  std::int64_t seconds() const { return platform::unixSeconds(at); }

  std::chrono::system_clock::time_point at;
  int reads = 0;
};

}  // namespace corvendale::testkit
