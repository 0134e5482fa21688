#include "platform/random.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/identifier.h"

namespace corvendale::platform {
namespace {

// A source that hands out a fixed pattern and records the sizes asked for.
class Pattern final : public Random {
 public:
  explicit Pattern(unsigned char seed) : seed_(seed) {}
  void fill(std::span<std::byte> out) override {
    sizes.push_back(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = std::byte(static_cast<unsigned char>(seed_ + i * 37));
    }
  }
  std::vector<std::size_t> sizes;

 private:
  unsigned char seed_;
};

TEST(Identifier, randomIsThe43CharacterFormOf32SourceBytes) {
  for (unsigned seed = 0; seed < 256; ++seed) {
    Pattern source(static_cast<unsigned char>(seed));
    std::string id = randomIdentifier(source);
    ASSERT_EQ(source.sizes, std::vector<std::size_t>{32});
    std::array<std::byte, 32> expect;
    Pattern(static_cast<unsigned char>(seed)).fill(expect);
    EXPECT_EQ(id, base64url(expect));
    EXPECT_TRUE(validId(id)) << id;
  }
}

}  // namespace
}  // namespace corvendale::platform
