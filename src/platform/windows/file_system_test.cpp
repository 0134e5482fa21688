/*
 * Exercises the Windows file system against real files: the descriptors it attaches and accepts,
 * the reparse points and wrong types it refuses, and its locking, renaming and deleting. Most
 * tests share a fixture that anchors the file system at a scratch directory, so their paths take
 * the component-by-component walk. Results are compared by error kind, or by Win32 code where the
 * exact cause matters, and the testkit helpers look at the disk without going through the class
 * under test. Tests that depend on real access lists or junctions are skipped under Wine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/system.h"
#include "platform/windows/security.h"
#include "testing/lock_holder.h"
#include "testing/windows_objects.h"

// windows.h comes with the headers above, before the headers that build on it.
#include <sddl.h>

namespace corvendale::platform::windows {
namespace {

// A bound that no file of these tests comes near.
constexpr std::size_t anyLimit = std::size_t{1} << 20;

using testkit::makeWithDescriptor;
using testkit::ScratchDirectory;

// Anchored at the scratch directory, as the command anchors at the state directory: every path
// of a test is reached through the walk from it.
class WindowsFiles : public testing::Test {
 protected:
  // Both members are built before this body runs, so dir.path() is already valid here.
  WindowsFiles() { fs->anchor(dir.path()); }

  std::unique_ptr<FileSystem> fs = systemFileSystem();
  ScratchDirectory dir;

  // Success maps to ErrorKind::none, so one EXPECT_EQ can state either an acceptance or a
  // particular refusal.
  ErrorKind kindOf(const Result<void>& r) { return r ? ErrorKind::none : r.error().kind(); }
};

// Looks at the descriptor in memory, before any file system has had a chance to change it. A fault
// in attrs() thus shows here, apart from faults in creating or checking files.
TEST_F(WindowsFiles, ownerOnlyDescriptorHasTheExactForm) {
  auto sa = attrs();
  ASSERT_TRUE(sa) << sa.error().text();
  SECURITY_ATTRIBUTES* raw = sa->get();
  EXPECT_EQ(raw->nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_FALSE(raw->bInheritHandle);
  ASSERT_FALSE(testkit::userSid().empty());
  auto shape = testkit::shapeOf(raw->lpSecurityDescriptor);
  EXPECT_EQ(shape, testkit::ownerOnlyShape()) << testkit::describe(shape);
  PSID group = nullptr;
  BOOL defaulted = FALSE;
  // The call succeeds for a descriptor without a group and hands back a null pointer, so its
  // success and the null are checked separately.
  ASSERT_TRUE(GetSecurityDescriptorGroup(raw->lpSecurityDescriptor, &group, &defaulted));
  EXPECT_EQ(group, nullptr) << "no group";
}

// The owner-only checks of the tests compare what a descriptor holds, never its SDDL text: NTFS
// marks what it creates as auto-inherited ("D:PAI(...)"), and SDDL may name a well-known SID by
// an alias. Descriptors made in memory, as NTFS or another tool leaves them.
TEST(WindowsDescriptorShape, comparesOwnerProtectionAndEntriesNotText) {
  const std::wstring me = testkit::userSid();
  ASSERT_FALSE(me.empty());
  struct Row {
    const wchar_t* sddl;
    bool ownerOnly;
  };
  // The first three rows differ only in the auto-inherit flags AI and AR, which must not matter.
  // The others depart from the form: no P, a second entry, FR in place of FA, inheritance flags on
  // the entry, a deny entry, another owner, another SID in the entry, no entries, and a null list.
  for (const Row& r :
       {Row{L"O:MED:P(A;;FA;;;ME)", true}, Row{L"O:MED:PAI(A;;FA;;;ME)", true},
        Row{L"O:MED:PAR(A;;FA;;;ME)", true}, Row{L"O:MED:(A;;FA;;;ME)", false},
        Row{L"O:MED:AI(A;;FA;;;ME)", false}, Row{L"O:MED:P(A;;FA;;;ME)(A;;FR;;;WD)", false},
        Row{L"O:MED:P(A;;FR;;;ME)", false}, Row{L"O:MED:P(A;OICI;FA;;;ME)", false},
        Row{L"O:MED:P(A;ID;FA;;;ME)", false}, Row{L"O:MED:P(D;;FA;;;ME)", false},
        Row{L"O:SYD:P(A;;FA;;;ME)", false}, Row{L"O:MED:P(A;;FA;;;SY)", false},
        Row{L"O:MED:P", false}, Row{L"O:MED:NO_ACCESS_CONTROL", false}}) {
    std::wstring sddl = r.sddl;
    // Puts the real SID in for each ME: in "O:MED:P(A;;FA;;;ME)" that is the owner, just before
    // "D:", and the entry's SID. Moving on by me.size() resumes the search after the inserted
    // text.
    for (std::size_t at = sddl.find(L"ME"); at != std::wstring::npos; at = sddl.find(L"ME", at)) {
      sddl.replace(at, 2, me);
      at += me.size();
    }
    SCOPED_TRACE(narrow(r.sddl));
    Local<PSECURITY_DESCRIPTOR> sd;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     sd.out(), nullptr));
    auto shape = testkit::shapeOf(sd.get());
    // Comparing the equality with the flag tests both directions: a shape that is too lax fails on
    // the false rows, one that is too strict on the true rows.
    EXPECT_EQ(shape == testkit::ownerOnlyShape(), r.ownerOnly) << testkit::describe(shape);
  }
}

// Ties the creating half to the checking half: what makeDir and create attach must satisfy the
// tests that secure and readSecure make, or the program would refuse its own files.
TEST_F(WindowsFiles, madeDirectoriesAndFilesPassTheirOwnCheck) {
  CORVENDALE_SKIP_UNDER_WINE("Wine adds a SYSTEM entry to every descriptor it reports");
  ASSERT_TRUE(fs->makeDir(dir / "sub"));
  EXPECT_TRUE(fs->secure(dir / "sub", WantDirectory::yes));
  auto f = fs->create(dir / "file", Exclusive::yes);
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_TRUE((*f)->write("bytes"));
  ASSERT_TRUE((*f)->close());
  EXPECT_TRUE(fs->secure(dir / "file", WantDirectory::no));
  auto read = fs->readSecure(dir / "file", anyLimit);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, "bytes");
}

TEST_F(WindowsFiles, listNamesEveryEntry) {
  ASSERT_TRUE(fs->makeDir(dir / "sub"));
  auto f = fs->create(dir / ".temporary", Exclusive::yes);
  ASSERT_TRUE(f && (*f)->close());
  auto names = fs->list(dir.path());
  ASSERT_TRUE(names) << names.error().text();
  // The search promises no order, so the names are sorted first. The exact comparison also shows
  // that "." and ".." are left out while another name starting with a dot is kept.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{".temporary", "sub"}));
  // list does not go through the walk; it searches the whole path with "\*" added. A missing
  // directory must still come out as notFound there.
  auto missing = fs->list(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::notFound) << missing.error().text();
}

// Skipped under Wine because readSecure judges the access list before the size, so an extra entry
// would hide the refusal meant here.
TEST_F(WindowsFiles, aFileLargerThanTheBoundIsRefusedBeforeItIsRead) {
  CORVENDALE_SKIP_UNDER_WINE("Wine adds a SYSTEM entry to every descriptor it reports");
  auto f = fs->create(dir / "file", Exclusive::yes);
  ASSERT_TRUE(f && (*f)->write(std::string(4097, 'x')) && (*f)->close());
  // The file is one byte over: 4097 > 4096 is decided from the reported size, before the read loop
  // starts. The kind is other, which keeps it apart from a refusal over permissions.
  auto read = fs->readSecure(dir / "file", 4096);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::other) << read.error().text();
  // A limit equal to the size passes, since both comparisons are strict: in the loop 4097 > 4097 -
  // 0 is false, and the next read returns 0 bytes and ends it.
  read = fs->readSecure(dir / "file", 4097);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->size(), 4097u);
}

// Needs no Wine skip: the type is tested before the owner and the access list, so the refusal does
// not depend on the descriptor.
TEST_F(WindowsFiles, theWrongTypeIsRefused) {
  ASSERT_TRUE(fs->makeDir(dir / "sub"));
  auto f = fs->create(dir / "file", Exclusive::yes);
  ASSERT_TRUE(f);
  EXPECT_EQ(kindOf(fs->secure(dir / "sub", WantDirectory::no)), ErrorKind::permissionDenied);
  EXPECT_EQ(kindOf(fs->secure(dir / "file", WantDirectory::yes)), ErrorKind::permissionDenied);
  auto read = fs->readSecure(dir / "sub", anyLimit);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::permissionDenied);
}

// Passing secure would not prove this, as it also accepts an unprotected list or a read-only entry
// (see the descriptor cases below). The shape is read from disk and compared with the full form.
TEST_F(WindowsFiles, createdObjectsCarryTheOwnerOnlyDescriptor) {
  CORVENDALE_SKIP_UNDER_WINE("Wine builds descriptors back from Unix mode bits");
  ASSERT_TRUE(fs->makeDir(dir / "d"));
  auto f = fs->create(dir / "f", Exclusive::yes);
  ASSERT_TRUE(f);
  for (const std::string& p : {dir / "d", dir / "f"}) {
    auto shape = testkit::shapeOf(p);
    ASSERT_TRUE(shape) << p;
    EXPECT_EQ(*shape, testkit::ownerOnlyShape()) << p << ": " << testkit::describe(*shape);
  }
}

TEST_F(WindowsFiles, existingPathsAreReportedWithTheirKind) {
  ASSERT_TRUE(fs->makeDir(dir / "d"));
  EXPECT_EQ(kindOf(fs->makeDir(dir / "d")), ErrorKind::alreadyExists);
  auto f = fs->create(dir / "f", Exclusive::yes);
  ASSERT_TRUE(f);
  // FILE_CREATE fails on a name that is taken, whatever holds it, so a file in the way of makeDir
  // is reported as a collision and not as a wrong type.
  EXPECT_EQ(kindOf(fs->makeDir(dir / "f")), ErrorKind::alreadyExists);
  auto again = fs->create(dir / "f", Exclusive::yes);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::alreadyExists);
}

TEST_F(WindowsFiles, missingPathsAreNotFound) {
  // The two paths fail at different points: "none" when the object itself is opened, "none\deeper"
  // already in the walk, where the directory is missing. Both must read as notFound.
  for (const std::string& p : {dir / "none", dir / "none\\deeper"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(kindOf(fs->secure(p, WantDirectory::no)), ErrorKind::notFound);
    EXPECT_EQ(kindOf(fs->secure(p, WantDirectory::yes)), ErrorKind::notFound);
    auto read = fs->readSecure(p, anyLimit);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::notFound);
    EXPECT_EQ(kindOf(fs->removeFile(p)), ErrorKind::notFound);
    EXPECT_EQ(kindOf(fs->removeDir(p)), ErrorKind::notFound);
  }
}

TEST_F(WindowsFiles, pathsWithNulAreRefusedBeforeAnyCall) {
  // The NUL is appended as a character, because a literal holding it would be cut there on
  // conversion to std::string.
  std::string bad = dir / "x";
  bad += '\0';
  bad += "y";
  EXPECT_EQ(kindOf(fs->makeDir(bad)), ErrorKind::invalidArgument);
  EXPECT_EQ(kindOf(fs->secure(bad, WantDirectory::no)), ErrorKind::invalidArgument);
  EXPECT_EQ(kindOf(fs->removeFile(bad)), ErrorKind::invalidArgument);
  EXPECT_EQ(kindOf(fs->removeDir(bad)), ErrorKind::invalidArgument);
  EXPECT_EQ(kindOf(fs->rename(bad, dir / "z")), ErrorKind::invalidArgument);
  // Neither "z" exists, yet the answer is invalidArgument: rename locates both paths before it
  // opens the source, and locating looks only at the directories above a name.
  EXPECT_EQ(kindOf(fs->rename(dir / "z", bad)), ErrorKind::invalidArgument);
  auto created = fs->create(bad, Exclusive::no);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), ErrorKind::invalidArgument);
  auto read = fs->readSecure(bad, anyLimit);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::invalidArgument);
  // Nothing was made under the cut-off name either.
  EXPECT_EQ(kindOf(fs->secure(dir / "x", WantDirectory::no)), ErrorKind::notFound);
}

// Descriptors that secure() must accept or refuse. "ME" is the current user's SID. With a
// parent descriptor the object is made in a directory of that descriptor and given none of its
// own, so that it carries what it inherits.
struct DescriptorCase {
  // Serves as the object's name on disk and as the test's name, so it must be unique in the list
  // and made of characters GoogleTest accepts.
  const char* name;
  // Null in the rows that set parent, where the object gets no descriptor of its own and this
  // field is not read.
  const wchar_t* sddl;
  bool directory;
  // Holds for secure and, when the object is a file, for readSecure as well.
  ErrorKind expected;
  const wchar_t* parent = nullptr;
};

class WindowsDescriptors : public WindowsFiles,
                           public testing::WithParamInterface<DescriptorCase> {};

TEST_P(WindowsDescriptors, secureJudgesTheAccessList) {
  const DescriptorCase& c = GetParam();
  CORVENDALE_SKIP_UNDER_WINE("Wine keeps no access lists, only Unix mode bits");
  std::string p = dir / c.name;
  if (c.parent != nullptr) {
    makeWithDescriptor(dir / "parent", c.parent, true);
    // The object now lies one level deeper, so the walk opens "parent" too. That step checks only
    // its type, and the verdict still comes from the object's own list.
    p = dir / (std::string("parent\\") + c.name);
    testkit::makeInheriting(p, c.directory);
  } else {
    makeWithDescriptor(p, c.sddl, c.directory);
  }
  // A fatal assertion inside a helper returns from that helper alone. Without this test the checks
  // below would judge an object that was never made.
  if (HasFatalFailure()) return;
  EXPECT_EQ(kindOf(fs->secure(p, c.directory ? WantDirectory::yes : WantDirectory::no)),
            c.expected);
  // Directories are left out because readSecure would refuse them for their type, whatever their
  // access list says.
  if (!c.directory) {
    auto read = fs->readSecure(p, anyLimit);
    EXPECT_EQ(read ? ErrorKind::none : read.error().kind(), c.expected);
  }
}

// The test looks at the number of entries, their kind and their SID, not at the rights or the
// protection flag, so readOnlyEntry and notProtected pass. secondEntryForMe fails on the count of
// 2 although both entries name the owner. emptyList fails with a count of 0, nullList has no list
// to count, and the inherited rows receive both entries of their parent.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsDescriptors,
    testing::Values(
        DescriptorCase{"ownerOnlyFile", L"O:MED:P(A;;FA;;;ME)", false, ErrorKind::none},
        DescriptorCase{"ownerOnlyDirectory", L"O:MED:P(A;;FA;;;ME)", true, ErrorKind::none},
        DescriptorCase{"readOnlyEntry", L"O:MED:P(A;;FR;;;ME)", false, ErrorKind::none},
        DescriptorCase{"notProtected", L"O:MED:(A;;FA;;;ME)", false, ErrorKind::none},
        DescriptorCase{"secondEntry", L"O:MED:P(A;;FA;;;ME)(A;;FR;;;WD)", false,
                       ErrorKind::permissionDenied},
        DescriptorCase{"secondEntryForMe", L"O:MED:P(A;;FA;;;ME)(A;;FR;;;ME)", true,
                       ErrorKind::permissionDenied},
        DescriptorCase{"denyEntry", L"O:MED:P(D;;FA;;;ME)", false, ErrorKind::permissionDenied},
        DescriptorCase{"otherSidEntry", L"O:MED:P(A;;FA;;;WD)", false, ErrorKind::permissionDenied},
        DescriptorCase{"emptyList", L"O:MED:P", false, ErrorKind::permissionDenied},
        DescriptorCase{"nullList", L"O:MED:NO_ACCESS_CONTROL", false, ErrorKind::permissionDenied},
        DescriptorCase{"inheritedDirectory", nullptr, true, ErrorKind::permissionDenied,
                       L"O:MED:P(A;OICI;FA;;;ME)(A;OICI;FA;;;SY)"},
        DescriptorCase{"inheritedFile", nullptr, false, ErrorKind::permissionDenied,
                       L"O:MED:P(A;OICI;FA;;;ME)(A;OICI;FR;;;WD)"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(WindowsFiles, otherOwnersAreRefused) {
  CORVENDALE_SKIP_UNDER_WINE("Wine reports every file as owned by the current user");
  // Setting another owner needs a privilege the test may lack; then there is nothing to test.
  std::string p = dir / "theirs";
  // The access list is the accepted one, a single entry for the user, so only the foreign owner
  // can cause the refusal.
  DWORD made = testkit::tryMakeWithDescriptor(p, L"O:BAD:P(A;;FA;;;ME)", false);
  if (made == ERROR_INVALID_OWNER) {
    GTEST_SKIP() << "only an elevated user may give a file to Administrators";
  }
  // Any error other than the missing privilege is a failure of the test, not a reason to skip it.
  ASSERT_EQ(made, 0u);
  EXPECT_EQ(kindOf(fs->secure(p, WantDirectory::no)), ErrorKind::permissionDenied);
}

// Exclusive::no opens what is there, and the descriptor passed along applies only to a file that
// the call makes. The extra reader therefore stays, and a successful create says nothing about who
// may read an existing file; secure has to be asked.
TEST_F(WindowsFiles, openingAnExistingFileKeepsItsDescriptor) {
  CORVENDALE_SKIP_UNDER_WINE("Wine keeps no access lists, only Unix mode bits");
  std::string p = dir / "shared";
  makeWithDescriptor(p, L"O:MED:P(A;;FA;;;ME)(A;;FR;;;WD)", false);
  auto f = fs->create(p, Exclusive::no);
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_TRUE((*f)->close());
  EXPECT_EQ(kindOf(fs->secure(p, WantDirectory::no)), ErrorKind::permissionDenied);
}

// A symbolic link needs a privilege (or developer mode); a junction needs none, so a system that
// can make no junction at all is Wine's.
TEST_F(WindowsFiles, linksAreRefusedWhateverTheyPointTo) {
  ASSERT_TRUE(fs->makeDir(dir / "realDir"));
  auto f = fs->create(dir / "realFile", Exclusive::yes);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->close());
  enum class LinkKind { fileLink, directoryLink, junction };
  struct Link {
    const char* name;
    const char* to;
    LinkKind how;
    // The type of what the link leads to. As the type asked for matches the target, the refusal
    // can come only from the link itself.
    WantDirectory want;
  };
  // Counts the links really made, so that a system offering none reports a skip instead of a pass
  // that tested nothing.
  int made = 0;
  for (const Link& l : {Link{"fileLink", "realFile", LinkKind::fileLink, WantDirectory::no},
                        Link{"dirLink", "realDir", LinkKind::directoryLink, WantDirectory::yes},
                        Link{"junction", "realDir", LinkKind::junction, WantDirectory::yes}}) {
    SCOPED_TRACE(l.name);
    if (l.how == LinkKind::junction) {
      if (!testkit::makeJunction(dir / l.name, dir / l.to)) {
        CORVENDALE_SKIP_UNDER_WINE("Wine makes no junctions");
        // Reached only outside Wine, since the macro above ends the test there.
        FAIL() << "a junction needs no privilege, yet none was made: error " << GetLastError();
      }
    } else {
      auto from = widen(dir / l.name);
      auto to = widen(dir / l.to);
      ASSERT_TRUE(from && to);
      // Lets a user without the privilege make the link when developer mode is on.
      DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
      if (l.how == LinkKind::directoryLink) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
      // Without the privilege there is no symbolic link; Wine reports success and makes none.
      if (!CreateSymbolicLinkW(from->c_str(), to->c_str(), flags) ||
          !testkit::exists(dir / l.name)) {
        continue;
      }
    }
    ++made;
    EXPECT_EQ(kindOf(fs->secure(dir / l.name, l.want)), ErrorKind::permissionDenied);
    // Only the file link goes on to the file operations; readSecure and create would turn a
    // directory away for other reasons.
    if (l.want == WantDirectory::no) {
      auto read = fs->readSecure(dir / l.name, anyLimit);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind(), ErrorKind::permissionDenied);
      // create opens the link itself, never the file behind it.
      auto opened = fs->create(dir / l.name, Exclusive::yes);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().kind(), ErrorKind::alreadyExists);
    }
  }
  if (made == 0) GTEST_SKIP() << "no link of any kind can be made here";
}

// Below the anchor a file where a directory belongs is refused, never missing: a missing
// configuration reads as an empty one, and this must not.
TEST_F(WindowsFiles, aFileOnTheWayFromTheAnchorIsRefused) {
  auto plain = fs->create(dir / "plain", Exclusive::yes);
  ASSERT_TRUE(plain);
  ASSERT_TRUE((*plain)->close());
  // Both paths stop at the same step, where "plain" is opened as a directory and fails. The second
  // shows that the answer does not change with the number of names that follow.
  for (const std::string& p : {dir / "plain\\x", dir / "plain\\x\\y"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(kindOf(fs->secure(p, WantDirectory::no)), ErrorKind::permissionDenied);
    auto created = fs->create(p, Exclusive::yes);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind(), ErrorKind::permissionDenied);
  }
}

// Below the anchor, every directory on the way is opened without following a reparse point and
// checked, and the next name is opened relative to it: a junction put at or below the anchor is
// refused, never followed.
TEST_F(WindowsFiles, aJunctionAtOrBelowTheAnchorIsNeverFollowed) {
  // This directory is not below the anchor, so fs reaches it from the parent by its whole path and
  // can set up the target there.
  ScratchDirectory elsewhere;
  ASSERT_TRUE(fs->makeDir(elsewhere / "attempts"));
  auto theirs = fs->create(elsewhere / "attempts\\record", Exclusive::yes);
  ASSERT_TRUE(theirs);
  ASSERT_TRUE((*theirs)->write("theirs"));
  ASSERT_TRUE((*theirs)->close());

  auto plain = fs->create(dir / "plain", Exclusive::yes);
  ASSERT_TRUE(plain);
  ASSERT_TRUE((*plain)->close());
  if (!testkit::makeJunction(dir / "swapped", elsewhere.path())) {
    CORVENDALE_SKIP_UNDER_WINE("Wine makes no junctions");
    FAIL() << "a junction needs no privilege, yet none was made: error " << GetLastError();
  }
  // A real directory, if the junction were followed. The operations on what exists there could
  // then succeed, so permissionDenied shows that the walk stopped at "swapped".
  const std::string below = dir / "swapped\\attempts";
  EXPECT_EQ(kindOf(fs->secure(below, WantDirectory::yes)), ErrorKind::permissionDenied);
  auto read = fs->readSecure(below + "\\record", anyLimit);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::permissionDenied);
  auto created = fs->create(below + "\\new", Exclusive::yes);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), ErrorKind::permissionDenied);
  EXPECT_EQ(kindOf(fs->makeDir(below + "\\d")), ErrorKind::permissionDenied);
  // Both ends of a rename are located on their own, so each is tried once behind the junction,
  // with the other end a plain path in the scratch directory.
  EXPECT_EQ(kindOf(fs->rename(below + "\\record", dir / "taken")), ErrorKind::permissionDenied);
  EXPECT_EQ(kindOf(fs->rename(dir / "plain", below + "\\record")), ErrorKind::permissionDenied);
  EXPECT_EQ(kindOf(fs->removeFile(below + "\\record")), ErrorKind::permissionDenied);
  EXPECT_EQ(kindOf(fs->removeDir(below)), ErrorKind::permissionDenied);
  // The error kinds alone would not show that a refused call changed nothing, so the target is
  // looked at directly.
  EXPECT_EQ(testkit::contentOf(elsewhere / "attempts\\record"), "theirs");
  EXPECT_FALSE(testkit::exists(elsewhere / "attempts\\new"));
  EXPECT_FALSE(testkit::exists(elsewhere / "attempts\\d"));

  // The anchor itself swapped for a junction: nothing below it is reached either.
  std::string anchor = dir / "state";
  ASSERT_TRUE(testkit::makeJunction(anchor, elsewhere.path()));
  // The junction is now the anchor, so the refusal comes from the check on the anchor's own handle
  // and not from a step of the walk.
  fs->anchor(anchor);
  EXPECT_EQ(kindOf(fs->secure(anchor + "\\attempts", WantDirectory::yes)),
            ErrorKind::permissionDenied);
  EXPECT_EQ(kindOf(fs->removeFile(anchor + "\\attempts\\record")), ErrorKind::permissionDenied);
  EXPECT_EQ(testkit::contentOf(elsewhere / "attempts\\record"), "theirs");
}

TEST_F(WindowsFiles, writtenBytesReadBackExactly) {
  std::string p = dir / "data";
  // The explicit length of 7 keeps the bytes after the NUL. The line ending and the byte 0xff
  // would show any text translation or re-encoding on the way.
  std::string bytes("a\0b\r\nc\xff", 7);
  bytes += std::string(70000, 'x');
  auto f = fs->create(p, Exclusive::yes);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->write(bytes));
  ASSERT_TRUE((*f)->flush());
  ASSERT_TRUE((*f)->close());
  EXPECT_TRUE((*f)->close()) << "a second close succeeds";
  EXPECT_EQ(testkit::contentOf(p), bytes);
}

TEST_F(WindowsFiles, lockIsRefusedToASecondHandleUntilTheFirstCloses) {
  std::string p = dir / "config.lock";
  auto first = fs->create(p, Exclusive::no);
  // Exclusive::no opens the file the first call made, and both handles share reading and writing.
  // Opening twice therefore works, and only the lock can refuse the second.
  auto second = fs->create(p, Exclusive::no);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE((*first)->lock());
  auto refused = (*second)->lock();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ERROR_LOCK_VIOLATION);
  // Win32File has no unlock; closing the handle is what gives the lock up. The second handle then
  // succeeds without being opened again.
  ASSERT_TRUE((*first)->close());
  EXPECT_TRUE((*second)->lock());
  // The lock file stays empty: the lock lies beyond its end.
  EXPECT_TRUE(testkit::exists(p));
  EXPECT_EQ(testkit::contentOf(p), "");
}

TEST_F(WindowsFiles, renameReplacesTheTarget) {
  // Each file holds its own name, so the content found under "old" afterwards tells which file it
  // is.
  for (const char* name : {"old", "new"}) {
    auto f = fs->create(dir / name, Exclusive::yes);
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->write(name));
    // Needed before the rename: create shares no deletion, so an open handle on either file would
    // hold it up.
    ASSERT_TRUE((*f)->close());
  }
  ASSERT_TRUE(fs->rename(dir / "new", dir / "old"));
  EXPECT_EQ(testkit::contentOf(dir / "old"), "new");
  EXPECT_FALSE(testkit::exists(dir / "new"));
}

TEST_F(WindowsFiles, renameOntoAFileHeldOpenFails) {
  // The handle's share mode leaves out delete sharing, so the target cannot be replaced.
  auto held = fs->create(dir / "held", Exclusive::yes);
  auto other = fs->create(dir / "other", Exclusive::yes);
  ASSERT_TRUE(held && other);
  // Only the target stays open. With the source open as well, the refusal could come from opening
  // the source and would prove nothing about the target.
  ASSERT_TRUE((*other)->close());
  // Takes nearly two seconds: both codes count as held up, so rename waits 10, 20, 40, 80 and 160
  // ms, then 250 ms six times. At a nominal 1,810 ms the next wait would pass the two-second
  // bound, and it gives up.
  auto refused = fs->rename(dir / "other", dir / "held");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().code() == ERROR_ACCESS_DENIED ||
              refused.error().code() == ERROR_SHARING_VIOLATION)
      << refused.error().text();
  EXPECT_TRUE(testkit::exists(dir / "other")) << "the source stays";
}

// Another program that has the target open without delete sharing for a moment (a scanner,
// the indexer, an editor) holds the replacing rename up only until it lets go; one that keeps it
// open refuses it, as before.
TEST_F(WindowsFiles, renameWaitsForAHolderThatLetsGoInAMoment) {
  for (const char* name : {"config.json", ".new"}) {
    auto f = fs->create(dir / name, Exclusive::yes);
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->write(name));
    ASSERT_TRUE((*f)->close());
  }
  auto target = widen(dir / "config.json");
  ASSERT_TRUE(target);
  // As the scanner opens it: reading, sharing reads and writes but not deletion.
  Handle holder(CreateFileW(target->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr));
  // If the holder were not open, the rename would succeed at once and the test would pass without
  // any waiting.
  ASSERT_TRUE(holder) << "error " << GetLastError();
  std::thread letsGo([&] {
    // Well inside the two-second bound. The attempts fall at a nominal 0, 10, 30, 70, 150 and 310
    // ms, so about the sixth finds the target free.
    Sleep(300);
    (void)holder.close();
  });
  auto renamed = fs->rename(dir / ".new", dir / "config.json");
  // Joined before the assertion, which returns from the test on failure: destroying a thread that
  // is still joinable ends the process, and the thread uses holder by reference.
  letsGo.join();
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(testkit::contentOf(dir / "config.json"), ".new");
  EXPECT_FALSE(testkit::exists(dir / ".new"));
}

TEST_F(WindowsFiles, removeDirRefusesADirectoryThatIsNotEmpty) {
  ASSERT_TRUE(fs->makeDir(dir / "d"));
  auto f = fs->create(dir / "d\\f", Exclusive::yes);
  ASSERT_TRUE(f);
  // An open handle would make removeFile fail further down, because create shares no deletion.
  ASSERT_TRUE((*f)->close());
  auto refused = fs->removeDir(dir / "d");
  ASSERT_FALSE(refused);
  // The directory opens for deletion without trouble; the refusal comes from marking it deleted,
  // and the system's own code is passed on.
  EXPECT_EQ(refused.error().code(), ERROR_DIR_NOT_EMPTY);
  ASSERT_TRUE(fs->removeFile(dir / "d\\f"));
  EXPECT_TRUE(fs->removeDir(dir / "d"));
}

}  // namespace
}  // namespace corvendale::platform::windows

namespace corvendale::platform::windows {
namespace {

// Complements the test with two handles in one process: here the lock belongs to another process.
// No anchor is set, so the path is reached through its parent directory.
TEST(WindowsLock, isRefusedWhileAnotherProcessHoldsIt) {
  testkit::ScratchDirectory dir;
  std::string p = dir / "config.lock";
  testkit::LockHolder holder(p);
  // Without a lock really held elsewhere, the refusal expected below would have no cause.
  ASSERT_TRUE(holder.locked());

  auto fs = systemFileSystem();
  auto mine = fs->create(p, Exclusive::no);
  ASSERT_TRUE(mine);
  auto refused = (*mine)->lock();
  ASSERT_FALSE(refused) << "another process holds the lock";
  EXPECT_EQ(refused.error().code(), ERROR_LOCK_VIOLATION);

  // The lock must be gone when release returns, because lock does not wait: it fails at once if
  // the byte is still taken.
  holder.release();
  EXPECT_TRUE((*mine)->lock());
}

}  // namespace
}  // namespace corvendale::platform::windows
