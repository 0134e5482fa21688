/*
 * Creates files, directories and junctions by direct Win32 calls and checks whether a path exists.
 * For a chosen descriptor, the user's SID is put into the SDDL text, the text is converted, and
 * the result goes into the creating call itself, so no later change of permissions is needed. The
 * asserting form wraps the one that returns an error code. A junction starts as an empty directory
 * that then receives its reparse data.
 */
#include "testing/windows_objects.h"

// windows.h comes with windows_objects.h, before the headers that build on it.
#include <aclapi.h>
#include <sddl.h>
#include <winioctl.h>

#include <array>
#include <cstring>
#include <vector>

#include "base/identifier.h"
#include "platform/path.h"
#include "platform/windows/security.h"

namespace corvendale::testkit {

using platform::windows::Handle;
using platform::windows::Local;
using platform::windows::narrow;

DWORD tryMakeWithDescriptor(const std::string& path, std::wstring sddl, bool directory) {
  std::wstring me = userSid();
  // The search resumes behind the inserted SID, so inserted text is not scanned again. With the
  // SID S-1-5-7, O:MED:(A;;FA;;;ME) becomes O:S-1-5-7D:(A;;FA;;;S-1-5-7).
  for (std::size_t at = sddl.find(L"ME"); at != std::wstring::npos; at = sddl.find(L"ME", at)) {
    sddl.replace(at, 2, me);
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
  // CREATE_NEW refuses an existing file, which would otherwise keep the descriptor it already has.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  return 0;
}

void makeWithDescriptor(const std::string& path, std::wstring sddl, bool directory) {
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
  // The zero fill supplies a two-byte terminator after each name, which the stored lengths leave
  // out. For the target C:\t the names take 16 and 8 bytes: the buffer is 8 + 8 + 16 + 2 + 8 + 2 =
  // 44 bytes, ReparseDataLength is 36 and the second name's offset is 18.
  std::vector<BYTE> data(header + names + substituteBytes + 2 + printBytes + 2);
  auto put16 = [&](std::size_t at, USHORT v) { std::memcpy(&data[at], &v, sizeof v); };
  DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(&data[0], &tag, sizeof tag);
  put16(4, static_cast<USHORT>(data.size() - header));
  put16(8, 0);
  put16(10, substituteBytes);
  put16(12, static_cast<USHORT>(substituteBytes + 2));
  put16(14, printBytes);
  std::memcpy(&data[header + names], substitute.data(), substituteBytes);
  std::memcpy(&data[header + names + substituteBytes + 2], print.data(), printBytes);
  // A directory can be opened only with backup semantics.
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
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace corvendale::testkit
