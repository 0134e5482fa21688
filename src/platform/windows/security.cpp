#include "platform/windows/security.h"

#include <sddl.h>

#include <algorithm>

namespace corvendale::platform::windows {

PSID Sid::get() const {
  return reinterpret_cast<const TOKEN_USER*>(buffer_.data())->User.Sid;
}

SECURITY_ATTRIBUTES* SecurityAttributes::get() {
  // Filled on every call, so that a moved-from copy never leaves a stale pointer behind.
  sa_.nLength = sizeof(SECURITY_ATTRIBUTES);
  sa_.lpSecurityDescriptor = descriptor_.data();
  sa_.bInheritHandle = FALSE;
  return &sa_;
}

Result<Sid> owner() {
  // The pseudo-handle of the process token needs no opening and no closing.
  HANDLE token = GetCurrentProcessToken();
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, nullptr, 0, &size) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return fail(lastError("GetTokenInformation"));
  }
  std::vector<std::byte> buffer(std::max<DWORD>(size, sizeof(TOKEN_USER)));
  if (!GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                           &size)) {
    return fail(lastError("GetTokenInformation"));
  }
  return Sid(std::move(buffer));
}

Result<std::wstring> sidText(PSID s) {
  Local<wchar_t*> text;
  if (!ConvertSidToStringSidW(s, text.out())) return fail(lastError("ConvertSidToStringSidW"));
  return std::wstring(text.get());
}

Result<SecurityAttributes> attrs() {
  auto user = owner();
  if (!user) return fail(user.error());
  auto text = sidText(user->get());
  if (!text) return fail(text.error());
  std::wstring sddl = L"O:" + *text + L"D:P(A;;FA;;;" + *text + L")";
  Local<PSECURITY_DESCRIPTOR> converted;
  ULONG size = 0;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            converted.out(), &size)) {
    return fail(lastError("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
  }
  // The program keeps its own copy; the system's is freed when `converted` goes.
  const auto* bytes = static_cast<const std::byte*>(converted.get());
  return SecurityAttributes(std::vector<std::byte>(bytes, bytes + size));
}

}  // namespace corvendale::platform::windows
