#include "service/retry_after.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace corvendale::service {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::int64_t t0 = 1'800'000'000;  // Fri, 15 Jan 2027 08:00:00 GMT

TEST(RetryDelay, followsTheHeaderNeverBelowThreeSeconds) {
  // 0.6 s past a whole second, so that a date 101 s after t0 lies 100.4 s ahead.
  const auto now = std::chrono::system_clock::time_point(seconds(t0)) + milliseconds(600);
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  struct Row {
    const char* header;
    std::int64_t delay;
  };
  const Row rows[] = {
      {"", 3},
      {"120", 120},
      {"4", 4},
      {"3", 3},
      {"2", 3},
      {"0", 3},
      {"-5", 3},
      {"+10", 10},
      {"0010", 10},
      {" 10", 3},
      {"10 ", 3},
      {"+", 3},
      {"-", 3},
      {"1e3", 3},
      {"0x10", 3},
      {"12.5", 3},
      {"9223372036854775807", most},
      {"9223372036854775808", most},
      {"99999999999999999999", most},
      {"-99999999999999999999", 3},
      // The three date forms, 100.4 s ahead, in the past, and far ahead.
      {"Fri, 15 Jan 2027 08:01:41 GMT", 101},
      {"Friday, 15-Jan-27 08:01:41 GMT", 101},
      {"Fri Jan 15 08:01:41 2027", 101},
      {"Fri, 15 Jan 2027 08:16:41 GMT", 1001},
      {"Fri, 15 Jan 2027 07:59:10 GMT", 3},
      {"Fri, 15 Jan 2027 08:00:00 GMT", 3},
      {"Sat Feb  6 08:00:00 2027", 1900800},
      {"Saturday, 06-Feb-27 08:00:00 GMT", 1900800},
      {"Saturday, 06-Feb-77 08:00:00 GMT", 1579824000},  // within fifty years: ahead
      {"Sunday, 06-Feb-78 08:00:00 GMT", 3},             // beyond: the past century
      // Near misses of the forms: none is a date.
      {"Fri, 15 Jan 2027 08:16:41 UTC", 3},
      {"Fri, 15 Jan 2027 08:16:41 gmt", 3},
      {"Fri, 15 Jan 2027 08:16:41 GMT ", 3},
      {"Fri, 5 Jan 2028 08:16:41 GMT", 3},
      {"Fri, 15 Jan 27 08:16:41 GMT", 3},
      {"Fri, 30 Feb 2027 08:16:41 GMT", 3},
      {"Fri, 15 Jan 2027 24:16:41 GMT", 3},
      {"Fri, 15 jan 2027 08:16:41 GMT", 3},
      {"Friday, 15 Jan 2027 08:16:41 GMT", 3},
      {"Fri Jan 15 08:16:41 2027 GMT", 3},
      {"2027-01-15T08:16:41Z", 3},
  };
  for (const auto& r : rows)
    EXPECT_EQ(retryDelay(r.header, now), r.delay) << '"' << r.header << '"';
}

}  // namespace
}  // namespace corvendale::service
