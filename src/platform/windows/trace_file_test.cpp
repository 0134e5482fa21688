#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/system.h"
#include "platform/trace.h"
#include "platform/windows/win32.h"
#include "testing/fake_environment.h"
#include "testing/temp_dir.h"
#include "testing/windows_objects.h"

namespace corvendale::platform::windows {
namespace {
using Env = testkit::FakeEnvironment;
}
namespace {

std::unique_ptr<Trace> traceAt(const std::string& where,
                               const std::string& stateDir = "C:\\nowhere\\.qocorvendale") {
  Env env;
  env.variables["CORVENDALE_TRACE"] = where;
  return systemTrace(env, stateDir);
}

TEST(WindowsTrace, onlyAnAbsolutePathGivesATrace) {
  for (const char* where : {"", "trace.log", "\\trace.log", "C:trace.log"}) {
    EXPECT_EQ(traceAt(where), nullptr) << where;
  }
  Env unset;
  EXPECT_EQ(systemTrace(unset, "C:\\nowhere\\.qocorvendale"), nullptr);
}

TEST(WindowsTrace, appendsLinesToTheFileItCreates) {
  testkit::TempDir dir;
  const std::string path = dir.path() + "\\trace.log";
  traceAt(path)->line("first");
  auto again = traceAt(path);
  again->line("second\r\nline");
  EXPECT_TRUE(again->enabled());
  const std::string text = testkit::contentOf(path);
  EXPECT_NE(text.find(" first\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(" second  line\n")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(WindowsTrace, aDirectoryOrAMissingFolderIsLeftAlone) {
  testkit::TempDir dir;
  for (const std::string& where : {dir.path(), dir.path() + "\\missing\\trace.log"}) {
    auto t = traceAt(where);
    ASSERT_NE(t, nullptr);
    t->line("never written");
    EXPECT_FALSE(t->enabled()) << where;
  }
  EXPECT_FALSE(testkit::exists(dir.path() + "\\missing"));
}

// A trace in the state directory would append to config.json or a record: it is never opened,
// however the path is spelled.
TEST(WindowsTrace, aPathInTheStateDirectoryIsNeverOpened) {
  testkit::ScratchDirectory dir;
  const std::string state = dir.path() + "\\.qocorvendale";
  ASSERT_TRUE(CreateDirectoryW(windows::widen(state)->c_str(), nullptr));
  const std::string config = state + "\\config.json";
  {
    auto t = traceAt(dir.path() + "\\kept.log");  // a first file, to write the config with
    t->line("x");
  }
  ASSERT_TRUE(CopyFileW(windows::widen(dir.path() + "\\kept.log")->c_str(),
                        windows::widen(config)->c_str(), TRUE));
  const std::string before = testkit::contentOf(config);
  std::string upper = state;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char ch) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  });
  for (const std::string& where :
       {config, state, state + "\\new.log", upper + "\\CONFIG.JSON", state + "/config.json",
        state + "\\attempts\\..\\config.json", state + "\\."}) {
    auto t = traceAt(where, state);
    ASSERT_NE(t, nullptr);
    t->line("never written");
    EXPECT_FALSE(t->enabled()) << where;
  }
  EXPECT_EQ(testkit::contentOf(config), before);
  EXPECT_FALSE(testkit::exists(state + "\\new.log"));
  // A name that only begins like the state directory's is no part of it.
  auto beside = traceAt(state + "-trace.log", state);
  beside->line("written");
  EXPECT_TRUE(beside->enabled());
}

}  // namespace
}  // namespace corvendale::platform::windows
