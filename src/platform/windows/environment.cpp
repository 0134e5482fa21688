/*
 * Reads environment variables, the user's profile directory and the working directory through wide
 * Win32 calls and returns them as narrow strings. Each of these texts passes through grow, which
 * copes with a length not known beforehand and tells an empty value from a failure. The object
 * keeps no state, so each question is put to the system afresh.
 */
#include "platform/environment.h"

#include <memory>
#include <vector>

#include "platform/path.h"
#include "platform/system.h"
#include "platform/windows/win32.h"

namespace corvendale::platform::windows {

namespace {

// The text a sizing Win32 call fills: asked once for the size, then with a buffer of it.
template <class F>
Result<std::wstring> grow(F&& call, std::string_view context) {
  std::vector<wchar_t> buffer(260);
  for (int attempt = 0; attempt < 4; ++attempt) {
    // An empty value and a failure both come back as 0, and only the last error tells them apart.
    // A code left by an earlier call would turn an empty variable into a failure.
    SetLastError(ERROR_SUCCESS);
    DWORD n = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      DWORD code = GetLastError();
      if (code == ERROR_SUCCESS) return std::wstring();
      return fail(systemError(context, code));
    }
    // On success n leaves out the terminator, on a short buffer it counts it, so n == size is not
    // a success. A 300-character value returns 301 and the next buffer holds 302; the value may
    // grow in between, hence the bounded retries.
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(static_cast<std::size_t>(n) + 1);
  }
  return fail(systemError(context, ERROR_INSUFFICIENT_BUFFER));
}

// "\\?\C:\x" and "\\?\UNC\server\share\x" as the ordinary "C:\x" and "\\server\share\x".
std::wstring withoutVerbatimPrefix(std::wstring p) {
  // This test comes first because the shorter prefix matches UNC paths too. Position 7 is the
  // backslash after UNC, so putting one more before it gives the two that a share path starts
  // with.
  if (p.starts_with(L"\\\\?\\UNC\\")) return L"\\" + p.substr(7);
  if (p.starts_with(L"\\\\?\\")) return p.substr(4);
  return p;
}

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> variable(std::string_view name) override {
    auto wide = widen(name);
    if (!wide || wide->empty()) return std::nullopt;
    auto value =
        grow([&](wchar_t* buffer,
                 DWORD size) { return GetEnvironmentVariableW(wide->c_str(), buffer, size); },
             "GetEnvironmentVariableW");
    if (!value) return std::nullopt;  // ERROR_ENVVAR_NOT_FOUND: unset
    return narrow(*value);
  }

  Result<std::string> home() override {
    auto value = variable("USERPROFILE");
    if (!value) return fail(Error::system(ErrorKind::notFound, "USERPROFILE: not set"));
    if (value->empty()) return fail(Error::system(ErrorKind::notFound, "USERPROFILE: empty"));
    return *value;
  }

  Result<std::string> workingDirectory() override {
    auto current =
        grow([](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); },
             "GetCurrentDirectoryW");
    if (!current) return fail(current.error());
    // The final path of the directory itself resolves every link and junction on the way.
    Handle dir(CreateFileW(current->c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!dir) return fail(lastError("CreateFileW of the working directory"));
    auto final = grow(
        [&](wchar_t* buffer, DWORD size) {
          return GetFinalPathNameByHandleW(dir.get(), buffer, size,
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        },
        "GetFinalPathNameByHandleW");
    if (!final) return fail(final.error());
    return path::join(narrow(withoutVerbatimPrefix(*final)), "");
  }
};

}  // namespace

}  // namespace corvendale::platform::windows

namespace corvendale::platform {

std::unique_ptr<Environment> systemEnvironment() {
  return std::make_unique<windows::ProcessEnvironment>();
}

}  // namespace corvendale::platform
