#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace corvendale::service {

// The delay of a 429 response from its Retry-After value, in whole seconds and never below 3:
// a decimal number of seconds (saturated to the 64-bit range), or an HTTP date in any of its
// three forms counted from now; anything else gives 3.
std::int64_t retryDelay(std::string_view retryAfter, std::chrono::system_clock::time_point now);

}  // namespace corvendale::service
