#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "base/identifier.h"
#include "platform/system.h"
#include "testing/fake_random.h"
#include "testing/secret_service.h"

namespace corvendale::platform {
namespace {

using namespace std::string_literals;

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override { CORVENDALE_REQUIRE_PRIVATE_KEYRING(); }
  void TearDown() override {
    if (store) (void)store->remove(target);
  }
  // Parallel test processes share one keyring; each test works on a target of its own.
  std::string target = "qocorvendale:connections/" + uniqueId();
  std::string user = target.substr(std::string("qocorvendale:").size());
  std::unique_ptr<credential_store> store = systemCredentialStore();

  static std::string uniqueId() {
    testing::fake_random rng(static_cast<std::uint64_t>(::getpid()) << 32 ^ ++counter);
    return identifier::random(rng);
  }
  static inline std::uint64_t counter = 0;
};

TEST_F(SecretService, WriteReadReplaceRemove) {
  std::string first = "{\"access_token\":\"first\"}";
  std::string second = "binary \0\x01\xff\xfe and more"s;
  ASSERT_TRUE(store->write(target, user, first));
  auto got = store->read(target);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, first);

  ASSERT_TRUE(store->write(target, user, second));
  got = store->read(target);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, second) << "a write replaces the credential, byte for byte";

  ASSERT_TRUE(store->remove(target));
  got = store->read(target);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), sys::notFound) << got.error().text();
  auto again = store->remove(target);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), sys::notFound) << again.error().text();
}

TEST_F(SecretService, MissingCredentialIsNotFound) {
  auto got = store->read(target);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), sys::notFound) << got.error().text();
}

TEST_F(SecretService, TargetsAreKeptApart) {
  std::string other = target + "x";
  ASSERT_TRUE(store->write(target, user, "mine"));
  auto got = store->read(other);
  ASSERT_FALSE(got) << "a lookup matched another target";
  EXPECT_EQ(got.error().kind(), sys::notFound);
  ASSERT_FALSE(store->remove(other));
  EXPECT_EQ(*store->read(target), "mine");
}

TEST_F(SecretService, LargeBlobRoundTrips) {
  std::string blob;
  for (int i = 0; i < 2560; ++i) blob += static_cast<char>(i * 7);
  ASSERT_TRUE(store->write(target, user, blob));
  EXPECT_EQ(*store->read(target), blob);
}

// Runs a shell command and returns its standard output.
std::string output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  ::pclose(p);
  return out;
}

// Another Secret Service client sees the item with exactly the agreed label and attributes, and
// an item that it stored is found by its target attribute.
TEST_F(SecretService, ItemLayoutAsOtherClientsSeeIt) {
  if (output("command -v secret-tool").empty()) GTEST_SKIP() << "secret-tool is not installed";
  ASSERT_TRUE(store->write(target, user, "{\"access_token\":\"t\"}"));
  std::string seen = output("secret-tool search --all target '" + target + "' 2>&1");
  EXPECT_NE(seen.find("label = " + target + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("attribute.target = " + target + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("attribute.username = " + user + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("secret = {\"access_token\":\"t\"}\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("attribute.xdg:schema"), std::string::npos) << "only the two attributes";

  ASSERT_TRUE(store->remove(target));
  ASSERT_EQ(
      std::system(("printf stored | secret-tool store --label=x target '" + target + "' username u")
                      .c_str()),
      0);
  auto got = store->read(target);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, "stored");
}

}  // namespace
}  // namespace corvendale::platform
