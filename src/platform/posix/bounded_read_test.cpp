#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/posix/posix.h"
#include "testing/temp_dir.h"

namespace corvendale::platform::posix {
namespace {

// What a file that OpenSSL's configuration names gives, read in a child process within a bound:
// its bytes, nothing for a file that is not there, and a refusal at once (well before the bound)
// for what is no regular file or holds more than the limit. The bound itself is met by a file on
// a mount that never answers a read, in the black-box suite (stalled_mount.c), which needs root.
TEST(BoundedRead, readsRegularFilesAndRefusesTheRest) {
  testkit::TempDir dir;
  std::ofstream(dir / "small") << "openssl_conf = init\n";
  std::ofstream(dir / "large") << std::string(2048, 'x');
  std::ofstream(dir / "empty");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir / "small").c_str(), (dir / "link").c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> bytes;  // nullopt: nothing, for a file that is not there
    const char* refusal;               // the error's text, when refused
  };
  const Case cases[] = {
      {"a regular file", dir / "small", "openssl_conf = init\n", nullptr},
      {"a link to one", dir / "link", "openssl_conf = init\n", nullptr},
      {"an empty file", dir / "empty", "", nullptr},
      {"no file", dir / "missing", std::nullopt, nullptr},
      {"a FIFO nobody writes", dir / "fifo", std::nullopt, "not a regular file"},
      {"a directory", dir.path(), std::nullopt, "not a regular file"},
      {"an endless device", "/dev/zero", std::nullopt, "not a regular file"},
      {"a file over the limit", dir / "large", std::nullopt, "larger than 1024 bytes"},
  };
  for (const auto& c : cases) {
    auto got = readFileWithin(c.path, std::chrono::seconds(20), 1024);
    if (c.refusal != nullptr) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), c.refusal) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.bytes) << c.name;
  }
}

}  // namespace
}  // namespace corvendale::platform::posix
