// windows.h before the headers that build on it.
#include "platform/windows/win32.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/random.h"
#include "platform/system.h"

namespace corvendale::platform::windows {

namespace {

class SystemRandom final : public Random {
 public:
  void fill(std::span<std::byte> out) override {
    while (!out.empty()) {
      ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
      NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), chunk,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      if (status < 0) {
        // Nothing that follows could be trusted without secure random bytes: end at once, with
        // no record and no weaker source.
        std::_Exit(1);
      }
      out = out.subspan(chunk);
    }
  }
};

}  // namespace

}  // namespace corvendale::platform::windows

namespace corvendale::platform {

std::unique_ptr<Random> systemRandom() {
  return std::make_unique<windows::SystemRandom>();
}

}  // namespace corvendale::platform
