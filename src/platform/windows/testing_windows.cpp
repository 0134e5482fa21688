/*
 * Makes files, directories and junctions with chosen or inherited security descriptors, and reads
 * descriptors and content back as text. The makers work straight on Win32 calls. WineTolerantFiles
 * asks the real file system first and turns to these readers only when it reports permission
 * denied under Wine.
 */
#include "platform/windows/testing_windows.h"

// windows.h comes with testing_windows.h, before the headers that build on it.
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <array>
#include <cstring>
#include <vector>

#include "base/identifier.h"
#include "platform/path.h"
#include "platform/system.h"
#include "platform/windows/security.h"

namespace corvendale::platform::windows::testing {

namespace {

// Text that cannot be widened becomes an empty string, which the Win32 call given it as a path
// then refuses.
std::wstring wide(const std::string& s) {
  auto w = widen(s);
  return w ? *w : std::wstring();
}

}  // namespace

std::wstring userSid() {
  auto user = owner();
  if (!user) return L"";
  auto text = sidText(user->get());
  return text ? *text : L"";
}

DWORD tryMakeWithDescriptor(const std::string& path, std::wstring sddl, bool directory) {
  std::wstring me = userSid();
  for (std::size_t at = sddl.find(L"ME"); at != std::wstring::npos; at = sddl.find(L"ME", at)) {
    sddl.replace(at, 2, me);
    // Steps over the SID just put in, so the search goes on behind it and never looks at replaced
    // text again.
    at += me.size();
  }
  Local<PSECURITY_DESCRIPTOR> sd;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, sd.out(),
                                                            nullptr)) {
    ADD_FAILURE() << "SDDL " << narrow(sddl) << ": error " << GetLastError();
    return ERROR_INVALID_PARAMETER;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  std::wstring p = wide(path);
  if (directory) return CreateDirectoryW(p.c_str(), &sa) ? 0 : GetLastError();
  // CREATE_NEW fails on an existing file; opening one instead would leave its old descriptor in
  // place and ignore sa.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  return 0;
}

void makeWithDescriptor(const std::string& path, std::wstring sddl, bool directory) {
  // Copied for the failure message before sddl is moved away.
  std::string text = narrow(sddl);
  DWORD code = tryMakeWithDescriptor(path, std::move(sddl), directory);
  ASSERT_EQ(code, 0u) << path << " with " << text;
}

void makeInheriting(const std::string& path, bool directory) {
  std::wstring p = wide(path);
  if (directory) {
    ASSERT_TRUE(CreateDirectoryW(p.c_str(), nullptr)) << path << ": error " << GetLastError();
    return;
  }
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path << ": error " << GetLastError();
  CloseHandle(h);
}

bool makeJunction(const std::string& link, const std::string& target) {
  std::wstring from = wide(link);
  if (!CreateDirectoryW(from.c_str(), nullptr)) return false;
  // The mount point's data: the target as an NT path, then the name shown for it.
  std::wstring print = wide(target);
  std::wstring substitute = L"\\??\\" + print;
  USHORT substituteBytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
  USHORT printBytes = static_cast<USHORT>(print.size() * sizeof(wchar_t));
  // ReparseTag, ReparseDataLength, Reserved; then the offsets and lengths of the two names.
  constexpr std::size_t header = 8, names = 8;
  // Zero-filled, so the 2 bytes after each name are already its terminator. With C:\t the buffer
  // has 8 + 8 + 16 + 2 + 8 + 2 = 44 bytes.
  std::vector<BYTE> data(header + names + substituteBytes + 2 + printBytes + 2);
  auto put16 = [&](std::size_t at, USHORT v) { std::memcpy(&data[at], &v, sizeof v); };
  DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(&data[0], &tag, sizeof tag);
  // Counts only what follows the first 8 bytes: 36 of the 44 in the example.
  put16(4, static_cast<USHORT>(data.size() - header));
  put16(8, 0);
  put16(10, substituteBytes);
  // Name offsets count from the end of the 16 header bytes; the print name starts behind the
  // substitute name and its terminator, at 18 in the example.
  put16(12, static_cast<USHORT>(substituteBytes + 2));
  put16(14, printBytes);
  std::memcpy(&data[header + names], substitute.data(), substituteBytes);
  std::memcpy(&data[header + names + substituteBytes + 2], print.data(), printBytes);
  // Backup semantics are needed to open a directory at all, and the reparse flag opens the link
  // itself, not what it leads to.
  Handle h(CreateFileW(from.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  DWORD got = 0;
  bool made = h && DeviceIoControl(h.get(), FSCTL_SET_REPARSE_POINT, data.data(),
                                   static_cast<DWORD>(data.size()), nullptr, 0, &got, nullptr);
  (void)h.close();
  // The handle shares nothing, so it must be closed before the directory can be removed.
  if (!made) RemoveDirectoryW(from.c_str());
  return made;
}

bool exists(const std::string& path) {
  // Looks at a link itself, so a junction whose target is gone still exists here. A path whose
  // attributes cannot be read counts as absent.
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string contentOf(const std::string& path) {
  Handle h(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr));
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  // A file that cannot be opened gives an empty string, like an empty file, and a read error ends
  // the text at what was read so far.
  while (h && ReadFile(h.get(), buffer, sizeof buffer, &got, nullptr) && got != 0) {
    out.append(buffer, got);
  }
  return out;
}

std::wstring descriptorText(const std::string& path) {
  Local<PSECURITY_DESCRIPTOR> sd;
  if (GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, sd.out()) != ERROR_SUCCESS) {
    return L"";
  }
  Local<wchar_t*> text;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd.get(), SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
          text.out(), nullptr)) {
    return L"";
  }
  return text.get();
}

// Compares the whole descriptor text, so a further entry, another order or another owner is
// refused. For a file of user S-1-5-21-7 it must read
// O:S-1-5-21-7D:(A;;FA;;;SY)(A;;FA;;;S-1-5-21-7). A descriptor that cannot be read gives empty
// text, which never matches.
bool WineTolerantFiles::wineOwnerOnly(std::string_view path, WantDirectory want) const {
  if (!runningUnderWine()) return false;
  DWORD attributes = GetFileAttributesW(wide(std::string(path)).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  bool isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (isDirectory != (want == WantDirectory::yes)) return false;
  std::wstring me = userSid();
  std::wstring flags = isDirectory ? L"OICI" : L"";
  return descriptorText(std::string(path)) ==
         L"O:" + me + L"D:(A;" + flags + L";FA;;;SY)(A;" + flags + L";FA;;;" + me + L")";
}

Result<void> WineTolerantFiles::secure(std::string_view path, WantDirectory want) {
  auto r = real_.secure(path, want);
  // Only permission denied is open to a second judgement; success and other errors pass through
  // unchanged.
  if (r || r.error().kind() != ErrorKind::permissionDenied || !wineOwnerOnly(path, want)) return r;
  return {};
}

Result<std::string> WineTolerantFiles::readSecure(std::string_view path, std::size_t limit) {
  auto r = real_.readSecure(path, limit);
  if (r || r.error().kind() != ErrorKind::permissionDenied ||
      !wineOwnerOnly(path, WantDirectory::no)) {
    return r;
  }
  std::string content = contentOf(std::string(path));
  // The real call returned no content, so its limit has to be applied again here; exactly limit
  // bytes still pass.
  if (content.size() > limit)
    return fail(Error::system(ErrorKind::other, std::string(path) + ": too large"));
  return content;
}

}  // namespace corvendale::platform::windows::testing
