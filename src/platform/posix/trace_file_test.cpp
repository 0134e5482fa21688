#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "platform/system.h"
#include "platform/trace.h"
#include "testing/fake_environment.h"
#include "testing/temp_dir.h"

namespace corvendale::platform {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class TraceFile : public ::testing::Test {
 protected:
  std::unique_ptr<Trace> traceAt(const std::string& where) {
    env.variables["CORVENDALE_TRACE"] = where;
    return systemTrace(env);
  }
  testing::FakeEnvironment env;
  testing::TempDir dir;
};

TEST_F(TraceFile, anUnsetEmptyOrRelativeVariableGivesNoTrace) {
  EXPECT_EQ(systemTrace(env), nullptr);
  for (const char* where : {"", "trace.log", "./trace.log", "~/trace.log"}) {
    EXPECT_EQ(traceAt(where), nullptr) << where;
  }
}

TEST_F(TraceFile, createsAnOwnerOnlyFileAndAppendsOneLinePerCall) {
  const std::string path = dir / "trace.log";
  const mode_t saved = ::umask(0);  // the mode given at creation is the file's own
  {
    auto t = traceAt(path);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->enabled());
    t->line("first");
    t->line("second\nline");
  }
  ::umask(saved);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string pid = std::to_string(::getpid());
  const std::regex shape("(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z " + pid +
                         " first\n)(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z " + pid +
                         " second line\n)");
  EXPECT_TRUE(std::regex_match(slurp(path), shape)) << slurp(path);

  // A later run appends; what was there stays.
  traceAt(path)->line("third");
  const std::string now = slurp(path);
  EXPECT_TRUE(now.ends_with(" third\n"));
  EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 3);
}

TEST_F(TraceFile, anythingButARegularFileOfTheUsersIsLeftAlone) {
  const std::string target = dir / "target";
  std::ofstream(target) << "kept";
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a link to a file",
       [&](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); }},
      {"a dangling link",
       [&](const std::string& p) {
         ASSERT_EQ(::symlink((dir / "nowhere").c_str(), p.c_str()), 0);
       }},
      // Without a reader an open for writing would wait for ever.
      {"a FIFO without a reader",
       [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
      {"below a missing directory", [](const std::string&) {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / ("case" + std::to_string(n++));
    if (std::string_view(c.name) == "below a missing directory") path += "/missing/trace.log";
    c.make(path);
    auto t = traceAt(path);
    ASSERT_NE(t, nullptr);
    t->line("never written");
    EXPECT_FALSE(t->enabled());
    t->line("still nothing");
  }
  EXPECT_EQ(slurp(target), "kept");
  struct stat st {};
  EXPECT_NE(::lstat((dir / "nowhere").c_str(), &st), 0) << "the dangling link's target was created";
}

}  // namespace
}  // namespace corvendale::platform
