/*
 * Hands out the machine's wall clock behind the Clock interface; each call makes a new, stateless
 * object that the caller owns.
 */
#include "platform/clock.h"

#include <memory>

#include "platform/system.h"

namespace corvendale::platform {

namespace {

class SystemTime final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
};

}  // namespace

std::unique_ptr<Clock> systemClock() {
  return std::make_unique<SystemTime>();
}

}  // namespace corvendale::platform
