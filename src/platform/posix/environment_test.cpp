/*
 * Runs the object from systemEnvironment() against the real process: tests change variables and
 * the working directory with setenv and chdir, then check what it reports. Both are shared by the
 * whole process, so the fixture saves HOME and the directory before each test and restores them
 * afterwards.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "platform/system.h"
#include "testing/temp_dir.h"

namespace corvendale::platform {
namespace {

// Puts HOME and the working directory back as they were.
class SystemEnvironment : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = ::getenv("HOME")) savedHome_ = h;
    char buf[PATH_MAX];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    savedCwd_ = buf;
  }
  void TearDown() override {
    if (savedHome_) {
      ::setenv("HOME", savedHome_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    // The saved path is absolute, so this works even when the test has removed the directory the
    // process stands in.
    EXPECT_EQ(::chdir(savedCwd_.c_str()), 0);
  }
  std::unique_ptr<Environment> env = systemEnvironment();

 private:
  // Empty when HOME was unset, which differs from set to an empty string; TearDown then unsets it
  // again.
  std::optional<std::string> savedHome_;
  std::string savedCwd_;
};

TEST_F(SystemEnvironment, homeUnsetOrEmptyIsAnError) {
  ::unsetenv("HOME");
  auto unset = env->home();
  ASSERT_FALSE(unset.has_value());
  EXPECT_EQ(unset.error().kind(), ErrorKind::notFound);
  ::setenv("HOME", "", 1);
  auto empty = env->home();
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind(), ErrorKind::notFound);
  // Not checked for being absolute here: that is the caller's rule.
  ::setenv("HOME", "relative/home", 1);
  EXPECT_EQ(env->home().value_or(""), "relative/home");
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(env->home().value_or(""), "/home/u");
}

TEST_F(SystemEnvironment, variables) {
  ::setenv("CORVENDALE_TEST_VARIABLE", "a=b", 1);
  EXPECT_EQ(env->variable("CORVENDALE_TEST_VARIABLE"), "a=b");
  ::setenv("CORVENDALE_TEST_VARIABLE", "", 1);
  // Set but empty is still a value; only home() treats it like a missing one.
  EXPECT_EQ(env->variable("CORVENDALE_TEST_VARIABLE"), "");
  ::unsetenv("CORVENDALE_TEST_VARIABLE");
  EXPECT_EQ(env->variable("CORVENDALE_TEST_VARIABLE"), std::nullopt);
  // Names that getenv would read as another, shorter one.
  ::setenv("CORVENDALE_TEST", "short", 1);
  // The length 17 covers the 15 characters of the name, the NUL and the X; without it the view
  // would end at the NUL and find "short".
  EXPECT_EQ(env->variable(std::string_view("CORVENDALE_TEST\0X", 17)), std::nullopt);
  EXPECT_EQ(env->variable("CORVENDALE_TEST=short"), std::nullopt);
  EXPECT_EQ(env->variable(""), std::nullopt);
  ::unsetenv("CORVENDALE_TEST");
}

TEST_F(SystemEnvironment, workingDirectoryResolvesLinks) {
  testkit::TempDir t;
  ASSERT_EQ(::mkdir((t / "real").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((t / "real/inner").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("real", (t / "link").c_str()), 0);
  ASSERT_EQ(::chdir((t / "link/inner").c_str()), 0);
  // realpath resolves links in the temporary directory's own path too, so this equality needs t to
  // hold a path without any.
  EXPECT_EQ(env->workingDirectory().value_or(""), t / "real/inner");
}

TEST_F(SystemEnvironment, removedWorkingDirectoryIsAnError) {
  testkit::TempDir t;
  ASSERT_EQ(::mkdir((t / "gone").c_str(), 0700), 0);
  ASSERT_EQ(::chdir((t / "gone").c_str()), 0);
  ASSERT_EQ(::rmdir((t / "gone").c_str()), 0);
  // getcwd fails with ENOENT here, not ERANGE, so current() returns the error at once and realpath
  // is not reached.
  auto wd = env->workingDirectory();
  ASSERT_FALSE(wd.has_value());
  EXPECT_EQ(wd.error().kind(), ErrorKind::notFound);
}

}  // namespace
}  // namespace corvendale::platform
