#include "platform/random.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/system.h"

namespace corvendale::platform {

namespace {

class KernelRandom final : public Random {
 public:
  void fill(std::span<std::byte> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      // Flags 0: the kernel's cryptographic pool, waiting until it is seeded, never the
      // non-blocking mode that could hand out bytes before then.
      ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // Nothing safe can follow without randomness: no record, no weaker source, and no
      // buffered output flushed on the way out.
      ::_exit(1);
    }
  }
};

}  // namespace

std::unique_ptr<Random> systemRandom() {
  return std::make_unique<KernelRandom>();
}

}  // namespace corvendale::platform
