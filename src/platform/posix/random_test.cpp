#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <vector>

#include "platform/system.h"

namespace corvendale::platform {
namespace {

TEST(SystemRandom, fillsEveryByteAndNeverRepeats) {
  auto rng = systemRandom();
  std::array<std::byte, 32> a{}, b{};
  rng->fill(a);
  rng->fill(b);
  EXPECT_NE(a, b);
  // A large request may come back in pieces; every piece must be filled.
  std::vector<std::byte> big(1 << 20, std::byte{0});
  rng->fill(big);
  std::size_t zeros = static_cast<std::size_t>(std::count(big.begin(), big.end(), std::byte{0}));
  EXPECT_LT(zeros, big.size() / 128);  // about 1/256 of the bytes are zero by chance
  EXPECT_NE(std::find_if(big.end() - 64, big.end(), [](std::byte x) { return x != std::byte{0}; }),
            big.end());
  rng->fill(std::span<std::byte>{});  // nothing asked, nothing done
}

// Makes getrandom(2) fail with the given errno in this process alone.
bool denyGetrandom(int err) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The child of a death test: a fill with the source denied must never return.
void fillWithoutSource(int err) {
  if (!denyGetrandom(err)) ::_exit(3);  // the sandbox is missing, not the behaviour
  std::array<std::byte, 32> out{};
  systemRandom()->fill(out);
  ::_exit(0);
}

TEST(SystemRandomDeathTest, failingSourceEndsTheProcessSilently) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int err : {ENOSYS, EFAULT, EAGAIN}) {
    EXPECT_EXIT(fillWithoutSource(err), testing::ExitedWithCode(1), "^$") << "errno " << err;
  }
}

}  // namespace
}  // namespace corvendale::platform
