/*
 * Checks that the system clock reads wall time and that unixSeconds rounds down, also before 1970.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "platform/system.h"

namespace corvendale::platform {
namespace {

TEST(SystemClock, isWallClockTime) {
  auto c = systemClock();
  // Readings on both sides allow for a second ticking over midway.
  std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  std::int64_t now = unixSeconds(c->now());
  std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(UnixSeconds, dropsTheFractionTowardsThePast) {
  using namespace std::chrono;
  EXPECT_EQ(unixSeconds(system_clock::time_point(milliseconds(1999))), 1);
  // Here -1 ms floors to -1; truncation towards zero would give 0.
  EXPECT_EQ(unixSeconds(system_clock::time_point(milliseconds(-1))), -1);
  EXPECT_EQ(unixSeconds(system_clock::time_point(seconds(-2))), -2);
}

}  // namespace
}  // namespace corvendale::platform
