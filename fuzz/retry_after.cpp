// The delay of a 429 response from any Retry-After value: never below 3 seconds, and a plain
// decimal number of seconds is taken as it is (clamped to the signed 64-bit range).
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/retry_after.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view value(reinterpret_cast<const char*>(data), size);
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  std::int64_t d = corvendale::service::retryDelay(value, now);
  if (d < 3) std::abort();

  // Short unsigned decimals are easy to check exactly.
  std::string_view digits = value;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  bool decimal = !digits.empty() && digits.size() <= 18;
  for (char c : digits) decimal = decimal && std::isdigit(static_cast<unsigned char>(c));
  if (decimal) {
    std::int64_t n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    if (d != (n > 3 ? n : 3)) std::abort();
  }
  return 0;
}
