#include "platform/windows/testing_windows.h"

// windows.h comes with testing_windows.h, before the headers that build on it.
#include <aclapi.h>
#include <sddl.h>

#include <array>

#include "base/identifier.h"
#include "platform/path.h"
#include "platform/system.h"
#include "platform/windows/security.h"

namespace corvendale::platform::windows::testing {

namespace {

std::wstring wide(const std::string& s) {
  auto w = widen(s);
  return w ? *w : std::wstring();
}

void removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = dir + L"\\" + name;
      bool isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      bool isLink = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (isDirectory && !isLink) {
        removeTree(child);
      } else if (isDirectory) {
        RemoveDirectoryW(child.c_str());
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(dir.c_str());
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
  std::array<wchar_t, MAX_PATH + 1> temp{};
  DWORD n = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  auto rng = systemRandom();
  path_ = path::join(narrow(std::wstring_view(temp.data(), n)),
                     "corvendale-" + platform::randomIdentifier(*rng).substr(0, 16));
  auto made = systemFileSystem()->makeDir(path_);
  if (!made) ADD_FAILURE() << "scratch directory: " << made.error().text();
}

ScratchDirectory::~ScratchDirectory() {
  removeTree(wide(path_));
}

std::string ScratchDirectory::operator/(std::string_view name) const {
  return path::join(path_, name);
}

std::wstring userSid() {
  auto user = owner();
  if (!user) return L"";
  auto text = sidText(user->get());
  return text ? *text : L"";
}

void makeWithDescriptor(const std::string& path, std::wstring sddl, bool directory) {
  std::wstring me = userSid();
  for (std::size_t at = sddl.find(L"ME"); at != std::wstring::npos; at = sddl.find(L"ME", at)) {
    sddl.replace(at, 2, me);
    at += me.size();
  }
  Local<PSECURITY_DESCRIPTOR> sd;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                   sd.out(), nullptr))
      << "SDDL " << narrow(sddl);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  std::wstring p = wide(path);
  if (directory) {
    ASSERT_TRUE(CreateDirectoryW(p.c_str(), &sa)) << "CreateDirectoryW " << GetLastError();
    return;
  }
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "CreateFileW " << GetLastError();
  CloseHandle(h);
}

bool exists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string contentOf(const std::string& path) {
  Handle h(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr));
  std::string out;
  char buffer[4096];
  DWORD got = 0;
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
  if (r || r.error().kind() != ErrorKind::permissionDenied || !wineOwnerOnly(path, want)) return r;
  return {};
}

Result<std::string> WineTolerantFiles::readSecure(std::string_view path) {
  auto r = real_.readSecure(path);
  if (r || r.error().kind() != ErrorKind::permissionDenied ||
      !wineOwnerOnly(path, WantDirectory::no)) {
    return r;
  }
  return contentOf(std::string(path));
}

}  // namespace corvendale::platform::windows::testing
