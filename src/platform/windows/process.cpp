// windows.h before the headers that build on it.
#include "platform/windows/win32.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <exception>

#include "platform/process.h"
#include "platform/stand_in.h"

namespace corvendale::platform {

namespace {

// A crash ends the process at once, with the exception's code: no error-reporting dialog, and no
// report or dump of its memory, which holds the token.
LONG WINAPI endAtOnce(EXCEPTION_POINTERS* e) {
  TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void guardProcess() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(&endAtOnce);
  std::set_terminate(&endWithStandIn);
}

std::vector<std::string> arguments(int argc, char** argv) {
  // The narrow argv went through the console's code page and may have lost characters; the
  // system's own UTF-16 command line has them all.
  int count = 0;
  windows::Local<wchar_t**> wide;
  *wide.out() = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  if (wide.get() == nullptr) {
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
  }
  for (int i = 1; i < count; ++i) out.push_back(windows::narrow(wide.get()[i]));
  return out;
}

void binaryOutput() {
  // The C runtime's text mode would write "\r\n" for every "\n" of the record.
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

bool writeOutput(std::string_view bytes) {
  // Straight to the handle: no C runtime buffer that could hold the record back.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
    DWORD written = 0;
    if (!WriteFile(out, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

std::optional<std::string> accountHome() {
  // The profile folder as the user's account records it, not as USERPROFILE says.
  wchar_t profile[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile) != S_OK) {
    return std::nullopt;
  }
  std::string home = windows::narrow(profile);
  if (home.empty()) return std::nullopt;
  return home;
}

}  // namespace corvendale::platform
