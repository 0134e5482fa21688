#pragma once

// Helpers for the tests of the Win32 layer (test sources only).

#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"
#include "platform/windows/win32.h"
#include "testing/temp_dir.h"

namespace corvendale::platform::windows::testing {

// Wine keeps no access lists of its own: it maps a descriptor onto Unix mode bits and builds a
// descriptor back from them (always with a SYSTEM entry besides the user's), so tests of real
// Windows access-list semantics cannot run there. These, and only these, skip when the run
// detects Wine (the README's "Tests skipped under Wine" says the same):
//   WindowsFiles.madeDirectoriesAndFilesPassTheirOwnCheck     (Wine adds the SYSTEM entry)
//   WindowsFiles.createdObjectsCarryTheOwnerOnlyDescriptor    (the exact descriptor read back)
//   WindowsFiles.otherOwnersAreRefused                        (Wine reports the user as owner)
//   WindowsFiles.openingAnExistingFileKeepsItsDescriptor      (a second entry kept as it was)
//   WindowsDescriptors.secureJudgesTheAccessList/*            (each access list of the table)
//   WindowsOwnerOnly.directoryRefusesInheritedEntries
//   WindowsOwnerOnly.atomicWriteGivesTheTargetTheTemporaryDescriptor
//   WindowsFiles.aJunctionAtOrBelowTheAnchorIsNeverFollowed   (Wine 8 makes no junctions)
//   WindowsFiles.linksAreRefusedWhateverTheyPointTo           (no junction, no symbolic link:
//                                                                Wine reports one made, and none
//                                                                is)
// Elsewhere a junction needs no privilege, so one that cannot be made fails the test; symbolic
// links need one, and only their rows are left out where none can be made. The shared suites
// leave out only the rows whose spoil of the disk Wine cannot show, where the helpers of
// testing/disk.h say so (no group bits, no links, no other owner, no entry for another user).
inline bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

#define CORVENDALE_SKIP_UNDER_WINE(why)                                                    \
  do {                                                                                     \
    if (::corvendale::platform::windows::testing::runningUnderWine()) GTEST_SKIP() << why; \
  } while (0)

// A fresh owner-only directory under the user's temporary folder, removed with its content.
using ScratchDirectory = corvendale::testing::TempDir;

// Makes a file or directory whose descriptor is converted from the SDDL text, in which every
// "ME" stands for the current user's SID string. Fails the test when the system refuses.
void makeWithDescriptor(const std::string& path, std::wstring sddl, bool directory);
// The same, for a test that can go on without the object: the system's error code when it
// refuses (ERROR_INVALID_OWNER for an owner the user may not set), else 0. A malformed SDDL text
// fails the test.
DWORD tryMakeWithDescriptor(const std::string& path, std::wstring sddl, bool directory);

// Makes a file or directory with no descriptor of its own, so that it inherits what its parent
// passes on. Fails the test when the system refuses.
void makeInheriting(const std::string& path, bool directory);

// Makes a junction (a mount point, which needs no privilege, unlike a symbolic link) at link
// that leads to the directory target. False when the system cannot make one (Wine 8 has no
// reparse points); nothing is left at link then.
bool makeJunction(const std::string& link, const std::string& target);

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
  explicit WineTolerantFiles(std::unique_ptr<FileSystem> real)
      : owned_(std::move(real)), real_(*owned_) {}
  void anchor(std::string_view directory) override { real_.anchor(directory); }
  Result<void> makeDir(std::string_view path) override { return real_.makeDir(path); }
  Result<std::unique_ptr<File>> create(std::string_view path, Exclusive mode) override {
    return real_.create(path, mode);
  }
  Result<void> secure(std::string_view path, WantDirectory want) override;
  Result<std::string> readSecure(std::string_view path, std::size_t limit) override;
  Result<std::vector<std::string>> list(std::string_view path) override { return real_.list(path); }
  Result<void> rename(std::string_view from, std::string_view to) override {
    return real_.rename(from, to);
  }
  Result<void> removeFile(std::string_view path) override { return real_.removeFile(path); }
  Result<void> removeDir(std::string_view path) override { return real_.removeDir(path); }

 private:
  bool wineOwnerOnly(std::string_view path, WantDirectory want) const;
  std::unique_ptr<FileSystem> owned_;
  FileSystem& real_;
};

}  // namespace corvendale::platform::windows::testing
