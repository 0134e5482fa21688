// The run's deadline on Windows: a thread that sleeps until it passes.
#include "platform/windows/win32.h"

#include <chrono>

#include "platform/deadline.h"
#include "platform/stand_in.h"

namespace corvendale::platform {

namespace {

// When the deadline passes, in GetTickCount64's milliseconds; armed once per process.
ULONGLONG deadlineEnd = 0;

DWORD WINAPI waitForTheDeadline(void*) {
  const ULONGLONG end = deadlineEnd;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    Sleep(static_cast<DWORD>(end - now));
  }
  // TerminateProcess, not ExitProcess: the run's other threads stop where they are, and no DLL is
  // told to detach (which would wait on the loader's lock that the main thread may hold). The
  // lock file's handle is closed by the system, which lets the lock go.
  if (printStandIn()) TerminateProcess(GetCurrentProcess(), 1);
  return 0;
}

}  // namespace

void armDeadline(std::chrono::milliseconds bound) {
  deadlineEnd = GetTickCount64() + static_cast<ULONGLONG>(bound.count());
  // A thread that cannot be made leaves the run without a deadline: every wait of its own is
  // still bounded.
  HANDLE thread = CreateThread(nullptr, 0, &waitForTheDeadline, nullptr, 0, nullptr);
  if (thread != nullptr) CloseHandle(thread);
}

}  // namespace corvendale::platform
