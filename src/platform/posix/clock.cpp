#include "platform/clock.h"

#include <memory>

#include "platform/system.h"

namespace corvendale::platform {

namespace {

class systemTime final : public clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
};

}  // namespace

std::unique_ptr<clock> systemClock() {
  return std::make_unique<systemTime>();
}

}  // namespace corvendale::platform
