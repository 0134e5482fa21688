// windows.h first, before the headers that build on it.
#include "platform/windows/win32.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/deadline.h"
#include "platform/stand_in.h"

namespace corvendale::platform {
namespace {

using windows::Handle;

constexpr std::string_view standIn = "{\"status\":\"storage_error\",\"environment\":\"test\"}\n";
constexpr std::string_view ownRecord = "{\"status\":\"pending\",\"environment\":\"test\"}\n";

// The run of the other process: this test program again, running only this test. It arms the
// deadline with a bound of 200 ms and then either blocks without end or, with
// CORVENDALE_DEADLINE_RECORD set, prints its own record first and waits past the bound.
TEST(WindowsDeadlineRun, DISABLED_armsTheDeadline) {
  setStandIn(standIn);
  armDeadline(std::chrono::milliseconds(200));
  if (std::getenv("CORVENDALE_DEADLINE_RECORD") != nullptr) {
    ASSERT_TRUE(writeRecord(ownRecord));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::_Exit(0);
  }
  for (;;) Sleep(INFINITE);
}

struct Ended {
  std::string out;
  DWORD status = STILL_ACTIVE;
};

// Runs the test above in another process; what it printed and its exit status. The limit only
// bounds a test that has failed.
Ended deadlineRun(bool record) {
  SetEnvironmentVariableW(L"CORVENDALE_DEADLINE_RECORD", record ? L"1" : nullptr);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite;
  Ended e;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return e;
  Handle output(outRead), theirs(outWrite);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return e;
  std::wstring command = L"\"" + std::wstring(self) +
                         L"\" --gtest_filter=WindowsDeadlineRun.* --gtest_also_run_disabled_tests";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = outWrite;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &si, &pi);
  SetEnvironmentVariableW(L"CORVENDALE_DEADLINE_RECORD", nullptr);
  if (!started) return e;
  Handle child(pi.hProcess);
  CloseHandle(pi.hThread);
  (void)theirs.close();
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(output.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    e.out.append(buffer, got);
  }
  if (WaitForSingleObject(child.get(), 30000) != WAIT_OBJECT_0) {
    TerminateProcess(child.get(), 99);
    return e;
  }
  GetExitCodeProcess(child.get(), &e.status);
  return e;
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A run that blocks past its bound ends with its stand-in, exit status 1; one whose own record
// went out first gets no stand-in after it, and ends as it would have.
TEST(WindowsDeadline, endsARunThatOutlastsItWithTheStandInAlone) {
  Ended blocked = deadlineRun(false);
  EXPECT_EQ(blocked.status, 1u) << blocked.out;
  EXPECT_TRUE(blocked.out.ends_with(standIn)) << blocked.out;
  EXPECT_EQ(count(blocked.out, "\"status\""), 1u) << blocked.out;

  Ended recorded = deadlineRun(true);
  EXPECT_EQ(recorded.status, 0u) << recorded.out;
  EXPECT_EQ(count(recorded.out, ownRecord), 1u) << recorded.out;
  EXPECT_EQ(count(recorded.out, standIn), 0u) << recorded.out;
}

}  // namespace
}  // namespace corvendale::platform
