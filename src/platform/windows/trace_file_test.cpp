#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.h"
#include "platform/trace.h"
#include "platform/windows/win32.h"
#include "testing/disk.h"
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

// Other names for the state directory or its files, which name comparison missed: the trace
// judges the directory it opened, so none of them is ever written to. A row that this system
// cannot make (Wine makes no junction, and no administrative share) is said and left out.
TEST(WindowsTrace, anotherNameForTheStateIsNeverWrittenTo) {
  testkit::ScratchDirectory dir;
  const std::string home = dir.path();
  const std::string state = home + "\\.qocorvendale";
  const std::string record = state + "\\connections\\" + std::string(43, 'C');
  for (const std::string& d : {state, state + "\\connections", record}) {
    ASSERT_TRUE(CreateDirectoryW(windows::widen(d)->c_str(), nullptr)) << d;
  }
  const std::string config = state + "\\config.json";
  {
    auto t = traceAt(home + "\\kept.log");  // a first file, to write the config with
    t->line("x");
  }
  ASSERT_TRUE(CopyFileW(windows::widen(home + "\\kept.log")->c_str(),
                        windows::widen(config)->c_str(), TRUE));
  const std::string before = testkit::contentOf(config);

  std::vector<std::pair<std::string, std::string>> rows = {
      {"the \\\\?\\ prefix", "\\\\?\\" + config},
      {"the \\\\.\\ prefix", "\\\\.\\" + config},
      {"the \\\\?\\ prefix, a new file", "\\\\?\\" + state + "\\new.log"},
      {"a record's directory by \\\\?\\", "\\\\?\\" + record + "\\new.log"},
  };
  const std::wstring link = *windows::widen(home + "\\config-link");
  if (CreateHardLinkW(link.c_str(), windows::widen(config)->c_str(), nullptr)) {
    rows.emplace_back("a hard link to config.json", home + "\\config-link");
  } else {
    ADD_FAILURE() << "no hard link: " << GetLastError();
  }
  wchar_t shortName[MAX_PATH];
  DWORD n = GetShortPathNameW(windows::widen(state)->c_str(), shortName, MAX_PATH);
  if (n > 0 && n < MAX_PATH && windows::narrow(shortName) != state) {
    rows.emplace_back("the short name", windows::narrow(shortName) + "\\config.json");
  } else {
    std::printf("(no short name for %s here)\n", state.c_str());
  }
  const std::string junction = home + "\\junction";
  if (testkit::disk::linkToDirectory(junction, state)) {
    rows.emplace_back("a junction to the state directory", junction + "\\config.json");
  } else {
    std::printf("(no junction can be made here)\n");
  }
  if (home.size() > 2 && home[1] == ':') {
    const std::string share = "\\\\localhost\\" + std::string(1, home[0]) + "$" + home.substr(2);
    if (GetFileAttributesW(windows::widen(share)->c_str()) != INVALID_FILE_ATTRIBUTES) {
      rows.emplace_back("the administrative share", share + "\\.qocorvendale\\config.json");
    } else {
      std::printf("(no administrative share here)\n");
    }
  }
  // A drive letter for the home, as SUBST makes one: the first letter that is free.
  std::wstring drive;
  for (wchar_t letter = L'Z'; letter >= L'M' && drive.empty(); --letter) {
    std::wstring d{letter, L':'};
    if (GetDriveTypeW((d + L"\\").c_str()) == DRIVE_NO_ROOT_DIR &&
        DefineDosDeviceW(0, d.c_str(), windows::widen(home)->c_str())) {
      drive = d;
    }
  }
  if (!drive.empty()) {
    rows.emplace_back("a SUBST drive", windows::narrow(drive) + "\\.qocorvendale\\config.json");
  } else {
    std::printf("(no drive letter can be defined here)\n");
  }

  for (const auto& [name, where] : rows) {
    SCOPED_TRACE(name);
    auto t = traceAt(where, state);
    ASSERT_NE(t, nullptr);
    t->line("never written");
    EXPECT_FALSE(t->enabled()) << where;
    EXPECT_EQ(testkit::contentOf(config), before);
  }
  EXPECT_FALSE(testkit::exists(state + "\\new.log"));
  EXPECT_FALSE(testkit::exists(record + "\\new.log"));
  if (!drive.empty()) DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive.c_str(), nullptr);
  // The same directory's neighbour, by the same spellings, is written.
  auto beside = traceAt("\\\\?\\" + home + "\\beside.log", state);
  beside->line("written");
  EXPECT_TRUE(beside->enabled());
}

// A stream of a file is named "file:stream": a trace named ".qocorvendale:log" would create a
// file .qocorvendale where the state directory is yet to be made, and no later run could make
// it. A last name holding ":" is never opened.
TEST(WindowsTrace, aStreamOfAFileIsNeverOpened) {
  testkit::ScratchDirectory dir;
  const std::string state = dir.path() + "\\.qocorvendale";
  for (const std::string& where :
       {state + ":log", dir.path() + "\\trace.log:log", dir.path() + "\\trace.log::$DATA"}) {
    auto t = traceAt(where, state);
    ASSERT_NE(t, nullptr);
    t->line("never written");
    EXPECT_FALSE(t->enabled()) << where;
  }
  EXPECT_FALSE(testkit::exists(state));
  EXPECT_FALSE(testkit::exists(dir.path() + "\\trace.log"));
}

// A run without a home cannot know the home its user's other runs use: with everyNamed, a
// directory of the state directory's name anywhere, or a file of that name, is never opened.
TEST(WindowsTrace, withoutAHomeEveryDirectoryOfTheStateNameIsLeftAlone) {
  testkit::ScratchDirectory dir;
  const std::string other = dir.path() + "\\other\\.qocorvendale";
  ASSERT_TRUE(CreateDirectoryW(windows::widen(dir.path() + "\\other")->c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(windows::widen(other)->c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(windows::widen(other + "\\connections")->c_str(), nullptr));
  Env env;
  for (const std::string& where :
       {other + "\\config.json", other + "\\connections\\trace.log",
        dir.path() + "\\OTHER\\.QOCORVENDALE\\trace.log", dir.path() + "\\.qocorvendale",
        "\\\\?\\" + other + "\\trace.log"}) {
    env.variables["CORVENDALE_TRACE"] = where;
    auto t = systemTrace(env, "C:\\nowhere\\.qocorvendale", ".qocorvendale");
    ASSERT_NE(t, nullptr);
    t->line("never written");
    EXPECT_FALSE(t->enabled()) << where;
  }
  EXPECT_FALSE(testkit::exists(other + "\\config.json"));
  EXPECT_FALSE(testkit::exists(other + "\\connections\\trace.log"));
  EXPECT_FALSE(testkit::exists(dir.path() + "\\.qocorvendale"));
  env.variables["CORVENDALE_TRACE"] = dir.path() + "\\other\\trace.log";
  auto beside = systemTrace(env, "C:\\nowhere\\.qocorvendale", ".qocorvendale");
  beside->line("written");
  EXPECT_TRUE(beside->enabled());
}

}  // namespace
}  // namespace corvendale::platform::windows
