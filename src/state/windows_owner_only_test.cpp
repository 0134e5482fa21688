// The shared owner-only operations over the Windows file system.

#include "state/owner_only.h"

#include <gtest/gtest.h>

#include "base/identifier.h"
#include "platform/system.h"
#include "platform/windows/win32.h"
#include "testing/faulty_file_system.h"
#include "testing/windows_objects.h"

namespace corvendale::state {
namespace {

using platform::Exclusive;
using platform::WantDirectory;
using platform::windows::narrow;
using platform::windows::widen;
using testkit::contentOf;
using testkit::exists;
using testkit::Op;

// Stacks three file systems: the real one, a wrapper that tolerates Wine, and a fault injector on
// top, which the tests hand to the operations they check. Each is built from the one before, so
// the order of the members matters. Setup goes to real directly, where it is neither counted nor
// made to fail.
class WindowsOwnerOnly : public testing::Test {
 protected:
  std::unique_ptr<platform::FileSystem> real = platform::systemFileSystem();
  testkit::WineTolerantFiles tolerant{*real};
  testkit::FaultyFileSystem files{tolerant};
  std::unique_ptr<platform::Random> rng = platform::systemRandom();
  testkit::ScratchDirectory dir;

  // Names in the scratch directory, "." and ".." left out.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    auto pattern = widen(dir / "*");
    // On Windows the star also matches names that begin with a dot, so a temporary left behind
    // shows up in the result.
    HANDLE search = FindFirstFileW(pattern->c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled found with the first match, so the body has to run once
    // before FindNextFileW overwrites it.
    do {
      std::string name = narrow(found.cFileName);
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
  }

  // A failed ASSERT ends this helper and not the test that called it; the test is still marked as
  // failed.
  void writeTarget(const std::string& p, std::string_view bytes) {
    auto f = real->create(p, Exclusive::yes);
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->write(bytes));
    // The handle has to be closed here: create opens without delete sharing, so an open one would
    // block the rename in a later atomicWrite.
    ASSERT_TRUE((*f)->close());
  }
};

TEST_F(WindowsOwnerOnly, directoryMakesAcceptsOrRefuses) {
  std::string d = dir / ".qocorvendale";
  ASSERT_TRUE(ensureOwnerOnlyDirectory(files, d));
  EXPECT_TRUE(ensureOwnerOnlyDirectory(files, d)) << "an existing owner-only directory is accepted";
  writeTarget(dir / "file", "x");
  // The name is taken by a file, and the answer is permissionDenied rather than alreadyExists: a
  // wrong type counts as not being the user's own directory.
  auto onFile = ensureOwnerOnlyDirectory(files, dir / "file");
  ASSERT_FALSE(onFile);
  EXPECT_EQ(onFile.error().kind(), ErrorKind::permissionDenied);
}

// A directory made by someone else in a place that passes entries on carries them: it is not
// the user's alone, however it came to be.
TEST_F(WindowsOwnerOnly, directoryRefusesInheritedEntries) {
  CORVENDALE_SKIP_UNDER_WINE("Wine keeps no access lists, only Unix mode bits");
  // OICI passes both entries on to the files and directories made inside. The child thus gets its
  // access by inheritance, and that alone is enough to refuse it.
  testkit::makeWithDescriptor(dir / "parent", L"O:MED:P(A;OICI;FA;;;ME)(A;OICI;FA;;;SY)", true);
  testkit::makeInheriting(dir / "parent\\inherits", true);
  // A fatal failure inside the two makers returns only from them, so the test has to stop itself
  // here.
  ASSERT_FALSE(HasFatalFailure());
  auto r = ensureOwnerOnlyDirectory(files, dir / "parent\\inherits");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::permissionDenied);
}

TEST_F(WindowsOwnerOnly, atomicWriteReplacesTheWholeTarget) {
  std::string target = dir / "config.json";
  writeTarget(target, "an old and much longer content");
  // The length 6 is given because the bytes include a zero: three letters, the zero, a carriage
  // return and a line feed. Reading all six back shows that the zero does not end the write and
  // the line ending is not translated.
  ASSERT_TRUE(atomicWrite(files, *rng, target, std::string("new\0\r\n", 6)));
  EXPECT_EQ(contentOf(target), std::string("new\0\r\n", 6));
  EXPECT_EQ(entries(), std::vector<std::string>{"config.json"});
  EXPECT_TRUE(tolerant.secure(target, WantDirectory::no)) << "the target is owner-only";
}

TEST_F(WindowsOwnerOnly, atomicWriteGivesTheTargetTheTemporaryDescriptor) {
  CORVENDALE_SKIP_UNDER_WINE("Wine keeps no access lists, only Unix mode bits");
  std::string target = dir / "config.json";
  // The last entry lets everyone read the old target. Writing into that file would keep the entry;
  // renaming the temporary over it brings the temporary's own access list.
  testkit::makeWithDescriptor(target, L"O:MED:P(A;;FA;;;ME)(A;;FR;;;WD)", false);
  ASSERT_TRUE(atomicWrite(files, *rng, target, "new"));
  EXPECT_TRUE(real->secure(target, WantDirectory::no));
}

// A rename cannot replace a file that a handle without delete sharing holds open (create
// opens every file so), nor a directory: the rename fails and the temporary goes.
TEST_F(WindowsOwnerOnly, atomicWriteThatCannotRenameCleansUp) {
  struct Row {
    const char* name;
    bool directory;
  };
  for (const Row& r : {Row{"held open", false}, Row{"a directory", true}}) {
    SCOPED_TRACE(r.name);
    testkit::ScratchDirectory here;
    std::string target = here / "config.json";
    // Declared outside the branch so that the handle stays open during atomicWrite, and after here
    // so that it is destroyed before the scratch directory.
    std::unique_ptr<platform::File> held;
    if (r.directory) {
      ASSERT_TRUE(real->makeDir(target));
    } else {
      writeTarget(target, "old");
      auto opened = real->create(target, Exclusive::no);
      ASSERT_TRUE(opened);
      held = std::move(*opened);
    }
    // The count shows that the write got as far as the rename and failed there, not at an earlier
    // step that would leave the same result.
    int renames = files.count(Op::rename);
    auto written = atomicWrite(files, *rng, target, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(files.count(Op::rename), renames + 1) << written.error().text();
    if (!r.directory) {
      EXPECT_EQ(contentOf(target), "old");
    }
    // The scan is limited to names with a leading dot and then to the exact form of a temporary, a
    // dot and an id, since the pattern can also match the directory's own dot entries.
    auto pattern = widen(here / ".*");
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern->c_str(), &found);
    bool temporaryLeft = false;
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::string name = narrow(found.cFileName);
        if (name.size() == 44 && validId(name.substr(1))) temporaryLeft = true;
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    EXPECT_FALSE(temporaryLeft);
  }
}

// A failing write or flush of the real file leaves the old target and no temporary behind.
TEST_F(WindowsOwnerOnly, atomicWriteFailingStepLeavesTheTarget) {
  for (Op step : {Op::write, Op::flush}) {
    std::string target = dir / "config.json";
    // The failed first round leaves the target in place. writeTarget creates exclusively, so
    // calling it again in the second round would fail.
    if (!exists(target)) writeTarget(target, "old");
    Error injected = Error::system(ErrorKind::other, "injected");
    files.failOn(step, 1, injected);
    auto r = atomicWrite(files, *rng, target, "new");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(injected)) << r.error().text();
    EXPECT_EQ(contentOf(target), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"config.json"});
  }
}

}  // namespace
}  // namespace corvendale::state
