#include "testing/lock_holder.h"

// windows.h first, before the headers that build on it.
#include "platform/windows/win32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/system.h"

namespace corvendale::testkit {

namespace {

using platform::windows::Handle;

// The other process: this test program again, running only this test. It takes the lock on the
// file named by CORVENDALE_LOCK_PATH, says so, and holds it until its standard input closes.
TEST(WindowsLockHolder, DISABLED_holdsTheLockUntilInputCloses) {
  const char* p = std::getenv("CORVENDALE_LOCK_PATH");
  ASSERT_NE(p, nullptr);
  auto f = platform::systemFileSystem()->create(p, platform::Exclusive::no);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->lock());
  std::printf("\nCORVENDALE-LOCKED\n");
  std::fflush(stdout);
  char c;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
  }
}

}  // namespace

struct LockHolder::Process {
  Handle input;  // the child's standard input; closing it lets the child end
  Handle child;
};

LockHolder::LockHolder(const std::string& path) : p_(std::make_unique<Process>()) {
  auto wide = platform::windows::widen(path);
  if (!wide) return;
  SetEnvironmentVariableW(L"CORVENDALE_LOCK_PATH", wide->c_str());

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return;
  Handle theirIn(inRead), mine(inWrite);
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return;
  Handle theirOut(outWrite), output(outRead);
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return;
  std::wstring command = L"\"" + std::wstring(self) +
                         L"\" --gtest_filter=WindowsLockHolder.* --gtest_also_run_disabled_tests";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return;
  }
  p_->child = Handle(pi.hProcess);
  CloseHandle(pi.hThread);
  p_->input = std::move(mine);
  (void)theirIn.close();
  (void)theirOut.close();

  std::string seen;
  char buffer[512];
  DWORD got = 0;
  while (seen.find("CORVENDALE-LOCKED") == std::string::npos &&
         ReadFile(output.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    seen.append(buffer, got);
  }
  locked_ = seen.find("CORVENDALE-LOCKED") != std::string::npos;
}

void LockHolder::release() {
  (void)p_->input.close();  // the holder ends, and its lock with it
  if (p_->child) WaitForSingleObject(p_->child.get(), 30000);
  (void)p_->child.close();
  locked_ = false;
}

LockHolder::~LockHolder() {
  release();
}

}  // namespace corvendale::testkit
