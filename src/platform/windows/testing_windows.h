#pragma once

// Helpers for the tests of the Win32 layer (test sources only).

#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"
#include "platform/windows/win32.h"

namespace corvendale::platform::windows::testing {

// Wine keeps no access lists of its own: it maps a descriptor onto Unix mode bits and builds a
// descriptor back from them (always with a SYSTEM entry besides the user's), so tests of real
// Windows access-list semantics cannot run there. These, and only these, skip when the run
// detects Wine (the README's "Tests skipped under Wine" says the same):
//   windows_files.madeDirectoriesAndFilesPassTheirOwnCheck     (Wine adds the SYSTEM entry)
//   windows_files.createdObjectsCarryTheOwnerOnlyDescriptor    (the exact descriptor read back)
//   windows_files.otherOwnersAreRefused                        (Wine reports the user as owner)
//   windows_files.openingAnExistingFileKeepsItsDescriptor      (a second entry kept as it was)
//   windows_descriptors.secureJudgesTheAccessList/*            (each access list of the table)
//   windows_owner_only.directoryRefusesInheritedEntries
//   windows_owner_only.atomicWriteGivesTheTargetTheTemporaryDescriptor
// windows_files.linksAreRefusedWhateverTheyPointTo skips wherever no symbolic link can be made,
// Wine included (it reports success and makes none).
inline bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

#define CORVENDALE_SKIP_UNDER_WINE(why)                                                    \
  do {                                                                                     \
    if (::corvendale::platform::windows::testing::runningUnderWine()) GTEST_SKIP() << why; \
  } while (0)

// A fresh owner-only directory under the user's temporary folder, removed with its content.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// Makes a file or directory whose descriptor is converted from the SDDL text, in which every
// "ME" stands for the current user's SID string. Fails the test when the system refuses.
void makeWithDescriptor(const std::string& path, std::wstring sddl, bool directory);

// The descriptor of the path (owner and DACL) as SDDL text.
std::wstring descriptorText(const std::string& path);

// The current user's SID string.
std::wstring userSid();

// Whether anything exists at the path, and a file's bytes read without any check.
bool exists(const std::string& path);
std::string contentOf(const std::string& path);

// The real file system, except that under Wine secure() also accepts the one descriptor Wine
// reports for an object it keeps owner-only (Unix mode 0700 or 0600): the user and SYSTEM with
// full access, "O:ME D:(A;;FA;;;SY)(A;;FA;;;ME)" (with OICI for a directory). Every other test
// of secure() stands as it is, so a link, the wrong type or a wider mode is still refused.
// On Windows it is the real file system unchanged. Tests of the shared code over the Windows
// file system use it, so that they run under Wine too.
class WineTolerantFiles final : public FileSystem {
 public:
  explicit WineTolerantFiles(FileSystem& real) : real_(real) {}
  Result<void> makeDir(std::string_view path) override { return real_.makeDir(path); }
  Result<std::unique_ptr<File>> create(std::string_view path, Exclusive mode) override {
    return real_.create(path, mode);
  }
  Result<void> secure(std::string_view path, WantDirectory want) override;
  Result<std::string> readSecure(std::string_view path) override;
  Result<void> rename(std::string_view from, std::string_view to) override {
    return real_.rename(from, to);
  }
  Result<void> removeFile(std::string_view path) override { return real_.removeFile(path); }
  Result<void> removeDir(std::string_view path) override { return real_.removeDir(path); }

 private:
  bool wineOwnerOnly(std::string_view path, WantDirectory want) const;
  FileSystem& real_;
};

}  // namespace corvendale::platform::windows::testing
