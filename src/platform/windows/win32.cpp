/*
 * Carries failures and text across the border to the Win32 API. An error code becomes an Error by
 * way of systemError, which joins the kind from kindOf with the wording from message; message
 * itself needs narrow, since the system answers in UTF-16. The two conversions differ in
 * strictness: widen refuses what it cannot represent, while narrow gives bytes for whatever it
 * gets.
 */
#include "platform/windows/win32.h"

#include <climits>

#include "base/utf8.h"

namespace corvendale::platform::windows {

namespace {

ErrorKind kindOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_FOUND:
    case ERROR_ENVVAR_NOT_FOUND:
      return ErrorKind::notFound;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return ErrorKind::alreadyExists;
    case ERROR_ACCESS_DENIED:
      return ErrorKind::permissionDenied;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_PARAMETER:
      return ErrorKind::invalidArgument;
    default:
      // ERROR_OBJECT_NOT_FOUND (a descriptor without a DACL) stays "other" on purpose: it must
      // never read as a missing file, which callers treat as "nothing stored yet".
      return ErrorKind::other;
  }
}

std::string message(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer through this argument,
  // hence the cast; IGNORE_INSERTS is needed because no insert values are passed.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n != 0 && text != nullptr) {
    out = narrow(std::wstring_view(text, n));
    LocalFree(text);
  }
  // System messages tend to end in a full stop and a line break, which would spoil a text that
  // goes on after them.
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

}  // namespace

Error systemError(std::string_view context, DWORD code) {
  std::string text(context);
  if (!text.empty()) text += ": ";
  text += message(code);
  return Error::system(kindOf(code), std::move(text), static_cast<long>(code));
}

Error lastError(std::string_view context) {
  return systemError(context, GetLastError());
}

Result<std::wstring> widen(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return fail(invalidArgument("text holds a NUL"));
  // MultiByteToWideChar fails on a length of zero, so empty text must be answered before it.
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > static_cast<std::size_t>(INT_MAX))
    return fail(invalidArgument("text too long"));
  int size = static_cast<int>(utf8.size());
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (n <= 0) return fail(invalidArgument("text is not UTF-8"));
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), n) != n) {
    return fail(invalidArgument("text is not UTF-8"));
  }
  return out;
}

std::string narrow(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    bool high = c >= 0xD800 && c <= 0xDBFF;
    if (high && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      // The pair D834 DD1E gives 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E; ++i consumes the low
      // half.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(utf16[++i]) - 0xDC00);
    }
    appendUtf8(out, c);  // an unpaired surrogate keeps the three bytes of its own value
  }
  return out;
}

Result<void> Handle::close() {
  // Released first, so the destructor cannot close the handle again, even when CloseHandle fails.
  HANDLE h = release();
  if (h == nullptr || CloseHandle(h)) return {};
  return fail(lastError("CloseHandle"));
}

}  // namespace corvendale::platform::windows
