#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/system.h"
#include "platform/windows/security.h"
#include "platform/windows/testing_windows.h"

// windows.h comes with the headers above, before the headers that build on it.
#include <sddl.h>

namespace corvendale::platform::windows {
namespace {

using testing::makeWithDescriptor;
using testing::ScratchDirectory;

class WindowsFiles : public ::testing::Test {
 protected:
  std::unique_ptr<FileSystem> fs = systemFileSystem();
  ScratchDirectory dir;

  ErrorKind kindOf(const Result<void>& r) { return r ? ErrorKind::none : r.error().kind(); }
};

TEST_F(WindowsFiles, ownerOnlyDescriptorHasTheExactForm) {
  auto sa = attrs();
  ASSERT_TRUE(sa) << sa.error().text();
  SECURITY_ATTRIBUTES* raw = sa->get();
  EXPECT_EQ(raw->nLength, sizeof(SECURITY_ATTRIBUTES));
  EXPECT_FALSE(raw->bInheritHandle);
  Local<wchar_t*> text;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      raw->lpSecurityDescriptor, SDDL_REVISION_1,
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
      text.out(), nullptr));
  std::wstring me = testing::userSid();
  ASSERT_FALSE(me.empty());
  EXPECT_EQ(narrow(text.get()), narrow(L"O:" + me + L"D:P(A;;FA;;;" + me + L")"));
}

TEST_F(WindowsFiles, madeDirectoriesAndFilesPassTheirOwnCheck) {
  CORVENDALE_SKIP_UNDER_WINE("Wine adds a SYSTEM entry to every descriptor it reports");
  ASSERT_TRUE(fs->makeDir(dir / "sub"));
  EXPECT_TRUE(fs->secure(dir / "sub", WantDirectory::yes));
  auto f = fs->create(dir / "file", Exclusive::yes);
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_TRUE((*f)->write("bytes"));
  ASSERT_TRUE((*f)->close());
  EXPECT_TRUE(fs->secure(dir / "file", WantDirectory::no));
  auto read = fs->readSecure(dir / "file");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, "bytes");
}

TEST_F(WindowsFiles, theWrongTypeIsRefused) {
  ASSERT_TRUE(fs->makeDir(dir / "sub"));
  auto f = fs->create(dir / "file", Exclusive::yes);
  ASSERT_TRUE(f);
  EXPECT_EQ(kindOf(fs->secure(dir / "sub", WantDirectory::no)), ErrorKind::permissionDenied);
  EXPECT_EQ(kindOf(fs->secure(dir / "file", WantDirectory::yes)), ErrorKind::permissionDenied);
  auto read = fs->readSecure(dir / "sub");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::permissionDenied);
}

TEST_F(WindowsFiles, createdObjectsCarryTheOwnerOnlyDescriptor) {
  CORVENDALE_SKIP_UNDER_WINE("Wine builds descriptors back from Unix mode bits");
  std::wstring me = testing::userSid();
  std::string expected = narrow(L"O:" + me + L"D:P(A;;FA;;;" + me + L")");
  ASSERT_TRUE(fs->makeDir(dir / "d"));
  auto f = fs->create(dir / "f", Exclusive::yes);
  ASSERT_TRUE(f);
  EXPECT_EQ(narrow(testing::descriptorText(dir / "d")), expected);
  EXPECT_EQ(narrow(testing::descriptorText(dir / "f")), expected);
}

TEST_F(WindowsFiles, existingPathsAreReportedWithTheirKind) {
  ASSERT_TRUE(fs->makeDir(dir / "d"));
  EXPECT_EQ(kindOf(fs->makeDir(dir / "d")), ErrorKind::alreadyExists);
  auto f = fs->create(dir / "f", Exclusive::yes);
  ASSERT_TRUE(f);
  EXPECT_EQ(kindOf(fs->makeDir(dir / "f")), ErrorKind::alreadyExists);
  auto again = fs->create(dir / "f", Exclusive::yes);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::alreadyExists);
}

TEST_F(WindowsFiles, missingPathsAreNotFound) {
  for (const std::string& p : {dir / "none", dir / "none\\deeper"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(kindOf(fs->secure(p, WantDirectory::no)), ErrorKind::notFound);
    EXPECT_EQ(kindOf(fs->secure(p, WantDirectory::yes)), ErrorKind::notFound);
    auto read = fs->readSecure(p);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::notFound);
    EXPECT_EQ(kindOf(fs->removeFile(p)), ErrorKind::notFound);
    EXPECT_EQ(kindOf(fs->removeDir(p)), ErrorKind::notFound);
  }
}

TEST_F(WindowsFiles, pathsWithNulAreRefusedBeforeAnyCall) {
  std::string bad = dir / "x";
  bad += '\0';
  bad += "y";
  EXPECT_EQ(kindOf(fs->makeDir(bad)), ErrorKind::invalidArgument);
  EXPECT_EQ(kindOf(fs->secure(bad, WantDirectory::no)), ErrorKind::invalidArgument);
  EXPECT_EQ(kindOf(fs->removeFile(bad)), ErrorKind::invalidArgument);
  EXPECT_EQ(kindOf(fs->removeDir(bad)), ErrorKind::invalidArgument);
  EXPECT_EQ(kindOf(fs->rename(bad, dir / "z")), ErrorKind::invalidArgument);
  EXPECT_EQ(kindOf(fs->rename(dir / "z", bad)), ErrorKind::invalidArgument);
  auto created = fs->create(bad, Exclusive::no);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind(), ErrorKind::invalidArgument);
  auto read = fs->readSecure(bad);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::invalidArgument);
  // Nothing was made under the cut-off name either.
  EXPECT_EQ(kindOf(fs->secure(dir / "x", WantDirectory::no)), ErrorKind::notFound);
}

// Descriptors that secure() must accept or refuse. "ME" is the current user's SID.
struct DescriptorCase {
  const char* name;
  const wchar_t* sddl;
  bool directory;
  ErrorKind expected;
};

class WindowsDescriptors : public WindowsFiles,
                           public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(WindowsDescriptors, secureJudgesTheAccessList) {
  const DescriptorCase& c = GetParam();
  CORVENDALE_SKIP_UNDER_WINE("Wine keeps no access lists, only Unix mode bits");
  std::string p = dir / c.name;
  makeWithDescriptor(p, c.sddl, c.directory);
  EXPECT_EQ(kindOf(fs->secure(p, c.directory ? WantDirectory::yes : WantDirectory::no)),
            c.expected);
  if (!c.directory) {
    auto read = fs->readSecure(p);
    EXPECT_EQ(read ? ErrorKind::none : read.error().kind(), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsDescriptors,
    ::testing::Values(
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
        DescriptorCase{"inheritedDirectory", L"O:MED:(A;OICI;FA;;;ME)(A;OICI;FA;;;SY)", true,
                       ErrorKind::permissionDenied}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(WindowsFiles, otherOwnersAreRefused) {
  CORVENDALE_SKIP_UNDER_WINE("Wine reports every file as owned by the current user");
  // Setting another owner needs a privilege the test may lack; then there is nothing to test.
  std::string p = dir / "theirs";
  std::wstring sddl = L"O:BAD:P(A;;FA;;;ME)";
  makeWithDescriptor(p, sddl, false);
  if (HasFatalFailure()) GTEST_SKIP() << "cannot create a file owned by Administrators here";
  EXPECT_EQ(kindOf(fs->secure(p, WantDirectory::no)), ErrorKind::permissionDenied);
}

TEST_F(WindowsFiles, openingAnExistingFileKeepsItsDescriptor) {
  CORVENDALE_SKIP_UNDER_WINE("Wine keeps no access lists, only Unix mode bits");
  std::string p = dir / "shared";
  makeWithDescriptor(p, L"O:MED:P(A;;FA;;;ME)(A;;FR;;;WD)", false);
  auto f = fs->create(p, Exclusive::no);
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_TRUE((*f)->close());
  EXPECT_EQ(kindOf(fs->secure(p, WantDirectory::no)), ErrorKind::permissionDenied);
}

TEST_F(WindowsFiles, linksAreRefusedWhateverTheyPointTo) {
  ASSERT_TRUE(fs->makeDir(dir / "realDir"));
  auto f = fs->create(dir / "realFile", Exclusive::yes);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->close());
  struct Link {
    const char* name;
    const char* to;
    DWORD flags;
    WantDirectory want;
  };
  for (const Link& l :
       {Link{"fileLink", "realFile", 0, WantDirectory::no},
        Link{"dirLink", "realDir", SYMBOLIC_LINK_FLAG_DIRECTORY, WantDirectory::yes}}) {
    SCOPED_TRACE(l.name);
    auto from = widen(dir / l.name);
    auto to = widen(dir / l.to);
    ASSERT_TRUE(from && to);
    if (!CreateSymbolicLinkW(from->c_str(), to->c_str(),
                             l.flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      GTEST_SKIP() << "symbolic links cannot be made here: error " << GetLastError();
    }
    // Wine reports success but makes no link at all.
    if (!testing::exists(dir / l.name)) GTEST_SKIP() << "the system made no symbolic link";
    EXPECT_EQ(kindOf(fs->secure(dir / l.name, l.want)), ErrorKind::permissionDenied);
    if (l.want == WantDirectory::no) {
      auto read = fs->readSecure(dir / l.name);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind(), ErrorKind::permissionDenied);
      // create opens the link itself, never the file behind it.
      auto opened = fs->create(dir / l.name, Exclusive::yes);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().kind(), ErrorKind::alreadyExists);
    }
  }
}

TEST_F(WindowsFiles, writtenBytesReadBackExactly) {
  std::string p = dir / "data";
  std::string bytes("a\0b\r\nc\xff", 7);
  bytes += std::string(70000, 'x');
  auto f = fs->create(p, Exclusive::yes);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->write(bytes));
  ASSERT_TRUE((*f)->flush());
  ASSERT_TRUE((*f)->close());
  EXPECT_TRUE((*f)->close()) << "a second close succeeds";
  EXPECT_EQ(testing::contentOf(p), bytes);
}

TEST_F(WindowsFiles, lockIsRefusedToASecondHandleUntilTheFirstCloses) {
  std::string p = dir / "config.lock";
  auto first = fs->create(p, Exclusive::no);
  auto second = fs->create(p, Exclusive::no);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE((*first)->lock());
  auto refused = (*second)->lock();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ERROR_LOCK_VIOLATION);
  ASSERT_TRUE((*first)->close());
  EXPECT_TRUE((*second)->lock());
  // The lock file stays empty: the lock lies beyond its end.
  EXPECT_TRUE(testing::exists(p));
  EXPECT_EQ(testing::contentOf(p), "");
}

TEST_F(WindowsFiles, renameReplacesTheTarget) {
  for (const char* name : {"old", "new"}) {
    auto f = fs->create(dir / name, Exclusive::yes);
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->write(name));
    ASSERT_TRUE((*f)->close());
  }
  ASSERT_TRUE(fs->rename(dir / "new", dir / "old"));
  EXPECT_EQ(testing::contentOf(dir / "old"), "new");
  EXPECT_FALSE(testing::exists(dir / "new"));
}

TEST_F(WindowsFiles, renameOntoAFileHeldOpenFails) {
  // The handle's share mode leaves out delete sharing, so the target cannot be replaced.
  auto held = fs->create(dir / "held", Exclusive::yes);
  auto other = fs->create(dir / "other", Exclusive::yes);
  ASSERT_TRUE(held && other);
  ASSERT_TRUE((*other)->close());
  EXPECT_FALSE(fs->rename(dir / "other", dir / "held"));
  EXPECT_TRUE(testing::exists(dir / "other")) << "the source stays";
}

TEST_F(WindowsFiles, removeDirRefusesADirectoryThatIsNotEmpty) {
  ASSERT_TRUE(fs->makeDir(dir / "d"));
  auto f = fs->create(dir / "d\\f", Exclusive::yes);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->close());
  auto refused = fs->removeDir(dir / "d");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ERROR_DIR_NOT_EMPTY);
  ASSERT_TRUE(fs->removeFile(dir / "d\\f"));
  EXPECT_TRUE(fs->removeDir(dir / "d"));
}

}  // namespace
}  // namespace corvendale::platform::windows

namespace corvendale::platform::windows {
namespace {

// Run as a child process by lockIsRefusedWhileAnotherProcessHoldsIt: takes the lock on the file
// named by CORVENDALE_LOCK_PATH, says so, and holds it until its standard input closes.
TEST(WindowsLockHolder, DISABLED_holdsTheLockUntilInputCloses) {
  const char* p = std::getenv("CORVENDALE_LOCK_PATH");
  ASSERT_NE(p, nullptr);
  auto f = systemFileSystem()->create(p, Exclusive::no);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->lock());
  std::printf("\nCORVENDALE-LOCKED\n");
  std::fflush(stdout);
  char c;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
  }
}

TEST(WindowsLock, isRefusedWhileAnotherProcessHoldsIt) {
  testing::ScratchDirectory dir;
  std::string p = dir / "config.lock";
  auto wide = widen(p);
  ASSERT_TRUE(wide);
  SetEnvironmentVariableW(L"CORVENDALE_LOCK_PATH", wide->c_str());

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite;
  ASSERT_TRUE(CreatePipe(&inRead, &inWrite, &inherit, 0));
  ASSERT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
  Handle childIn(inWrite), childOut(outRead), theirIn(inRead), theirOut(outWrite);
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

  wchar_t self[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(self) +
                         L"\" --gtest_filter=WindowsLockHolder.* --gtest_also_run_disabled_tests";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &si, &pi));
  Handle process(pi.hProcess), thread(pi.hThread);
  (void)theirIn.close();
  (void)theirOut.close();

  std::string seen;
  char buffer[512];
  DWORD got = 0;
  while (seen.find("CORVENDALE-LOCKED") == std::string::npos &&
         ReadFile(childOut.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    seen.append(buffer, got);
  }
  ASSERT_NE(seen.find("CORVENDALE-LOCKED"), std::string::npos) << seen;

  auto fs = systemFileSystem();
  auto mine = fs->create(p, Exclusive::no);
  ASSERT_TRUE(mine);
  auto refused = (*mine)->lock();
  ASSERT_FALSE(refused) << "another process holds the lock";
  EXPECT_EQ(refused.error().code(), ERROR_LOCK_VIOLATION);

  (void)childIn.close();  // the holder ends, and its lock with it
  ASSERT_EQ(WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
  EXPECT_TRUE((*mine)->lock());
}

}  // namespace
}  // namespace corvendale::platform::windows
