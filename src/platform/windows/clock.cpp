#include "platform/clock.h"

#include <memory>

#include "platform/system.h"
#include "platform/windows/win32.h"

namespace corvendale::platform::windows {

namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override {
    FILETIME ft{};
    GetSystemTimePreciseAsFileTime(&ft);
    // FILETIME counts 100-nanosecond ticks since 1601-01-01 UTC.
    constexpr std::int64_t ticksTo1970 = 116444736000000000LL;
    std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>> since(ticks - ticksTo1970);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
  }
};

}  // namespace

}  // namespace corvendale::platform::windows

namespace corvendale::platform {

std::unique_ptr<Clock> systemClock() {
  return std::make_unique<windows::SystemClock>();
}

}  // namespace corvendale::platform
