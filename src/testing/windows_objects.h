#pragma once

// Windows objects as the tests on Windows make and read them: files and directories with a
// descriptor of the test's choice or an inherited one, junctions; and the skip under Wine.

#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"
#include "platform/windows/win32.h"
#include "testing/temp_dir.h"
#include "testing/wine_tolerant_files.h"

namespace corvendale::testkit {

// Wine keeps no access lists of its own: it maps a descriptor onto Unix mode bits and builds a
// descriptor back from them (always with a SYSTEM entry besides the user's), so tests of real
// Windows access-list semantics cannot run there. These, and only these, skip when the run
// detects Wine (tests/support/allowed-skips.txt allows them there, and docs/windows.md lists
// them):
//   WindowsFiles.madeDirectoriesAndFilesPassTheirOwnCheck     (Wine adds the SYSTEM entry)
//   WindowsFiles.aFileLargerThanTheBoundIsRefusedBeforeItIsRead (the same)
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
#define CORVENDALE_SKIP_UNDER_WINE(why)                                 \
  do {                                                                  \
    if (::corvendale::testkit::runningUnderWine()) GTEST_SKIP() << why; \
  } while (0)

// A fresh owner-only directory under the user's temporary folder, removed with its content.
using ScratchDirectory = TempDir;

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

// Whether anything exists at the path.
bool exists(const std::string& path);

}  // namespace corvendale::testkit
