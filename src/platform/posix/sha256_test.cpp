/*
 * Checks sha256() against fixed digests by writing each 32-byte result as lowercase hex and
 * comparing the text.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace corvendale::platform {
namespace {

std::string hex(const std::array<std::byte, 32>& d) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::byte b : d) {
    // High four bits first, so byte 0xe3 becomes "e3".
    out += digits[std::to_integer<unsigned>(b) >> 4];
    out += digits[std::to_integer<unsigned>(b) & 15];
  }
  return out;
}

TEST(Sha256, knownDigests) {
  struct Row {
    // Holds its own length, so the three-byte row keeps its NUL and the "b" after it.
    std::string input;
    const char* digest;
  };
  const Row rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& r : rows) {
    auto d = sha256(r.input);
    // Stops the test before a failed result is dereferenced below.
    ASSERT_TRUE(d) << d.error().text();
    EXPECT_EQ(hex(*d), r.digest) << r.input.size() << " bytes";
  }
}

}  // namespace
}  // namespace corvendale::platform
