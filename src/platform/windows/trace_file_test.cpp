#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/system.h"
#include "platform/trace.h"
#include "platform/windows/testing_windows.h"
#include "platform/windows/win32.h"
#include "testing/fake_environment.h"

namespace corvendale::platform::windows {
namespace {
using Env = corvendale::testing::FakeEnvironment;
}
namespace {

std::unique_ptr<Trace> traceAt(const std::string& where) {
  Env env;
  env.variables["CORVENDALE_TRACE"] = where;
  return systemTrace(env);
}

TEST(WindowsTrace, onlyAnAbsolutePathGivesATrace) {
  for (const char* where : {"", "trace.log", "\\trace.log", "C:trace.log"}) {
    EXPECT_EQ(traceAt(where), nullptr) << where;
  }
  Env unset;
  EXPECT_EQ(systemTrace(unset), nullptr);
}

TEST(WindowsTrace, appendsLinesToTheFileItCreates) {
  testing::ScratchDirectory dir;
  const std::string path = dir.path() + "\\trace.log";
  traceAt(path)->line("first");
  auto again = traceAt(path);
  again->line("second\r\nline");
  EXPECT_TRUE(again->enabled());
  const std::string text = testing::contentOf(path);
  EXPECT_NE(text.find(" first\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(" second  line\n")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(WindowsTrace, aDirectoryOrAMissingFolderIsLeftAlone) {
  testing::ScratchDirectory dir;
  for (const std::string& where : {dir.path(), dir.path() + "\\missing\\trace.log"}) {
    auto t = traceAt(where);
    ASSERT_NE(t, nullptr);
    t->line("never written");
    EXPECT_FALSE(t->enabled()) << where;
  }
  EXPECT_FALSE(testing::exists(dir.path() + "\\missing"));
}

}  // namespace
}  // namespace corvendale::platform::windows
