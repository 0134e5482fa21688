/*
 * Exercises the owner-only directory and atomic write helpers on a real temporary directory,
 * through a wrapper that counts calls and can make a chosen one fail. Cases set the disk up and
 * inspect it without going through that wrapper, so its counts and injected faults concern only
 * the helper under test. The atomic write cases then look for two things: what the target holds,
 * and whether a temporary file stays beside it. The fault table runs one body over single and
 * combined failures.
 */
#include "state/owner_only.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "base/identifier.h"
#include "platform/path.h"
#include "testing/disk.h"
#include "testing/fake_random.h"
#include "testing/faulty_file_system.h"
#include "testing/real_files.h"
#include "testing/temp_dir.h"

namespace corvendale::state {
namespace {

using testkit::Op;

class OwnerOnly : public testing::Test {
 protected:
  // Declared before files, whose initialiser dereferences it.
  std::unique_ptr<platform::FileSystem> real = testkit::realFileSystem();
  testkit::FaultyFileSystem files{*real};
  testkit::FakeRandom rng;
  testkit::TempDir dir;

  static std::string contentOf(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A file the user alone may use, or (open) one others may read too.
  static void writePlain(const std::string& p, const std::string& content, bool open = false) {
    testkit::disk::writeOwnerOnly(p, content);
    if (open) testkit::disk::openToOthers(p);
  }
  // Dot files are listed too, so a leftover temporary shows up here.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
};

TEST_F(OwnerOnly, directoryMakesOrAcceptsOwnerOnlyDirectories) {
  std::string d = dir / ".qocorvendale";
  ASSERT_TRUE(ensureOwnerOnlyDirectory(files, d));
  EXPECT_TRUE(testkit::disk::exactlyOwnerOnly(d));
  // The second call returns after its first check; making and syncing happen only for the missing
  // directory.
  EXPECT_TRUE(ensureOwnerOnlyDirectory(files, d)) << "an existing owner-only directory is accepted";
}

TEST_F(OwnerOnly, directoryRefusesWhatIsNoOwnerOnlyDirectory) {
  std::string open = dir / "open";
  testkit::disk::makeDirectory(open);
  testkit::disk::openToOthers(open);
  const std::string before = testkit::disk::accessOf(open);
  std::string file = dir / "file";
  // Owner-only, so that it can be refused only for not being a directory.
  writePlain(file, "");
  std::string link = dir / "link";
  std::string target = dir / "target";
  testkit::disk::makeDirectory(target);
  std::vector<std::string> refused{open, file};
  // No link can be made under Wine; every other system makes one.
  if (testkit::disk::linkToDirectory(link, target)) refused.push_back(link);

  for (const auto& p : refused) {
    auto r = ensureOwnerOnlyDirectory(files, p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().kind(), ErrorKind::permissionDenied) << p << ": " << r.error().text();
  }
  EXPECT_EQ(testkit::disk::accessOf(open), before) << "a refused directory is left as it was";

  // The first check's not-found error leads to makeDir, which fails the same way; that is no
  // alreadyExists, so it is returned.
  auto missingParent = ensureOwnerOnlyDirectory(files, dir / "missing/child");
  ASSERT_FALSE(missingParent);
  EXPECT_EQ(missingParent.error().kind(), ErrorKind::notFound);
}

TEST_F(OwnerOnly, directoryPassesOnMakeDirErrorsOtherThanExisting) {
  auto refused = permissionDenied("mkdir");
  files.failOn(Op::makeDir, 1, refused);
  auto r = ensureOwnerOnlyDirectory(files, dir / "new");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(refused));
  // The second secure() comes only after makeDir succeeds or reports alreadyExists, so a count of
  // 2 would mean the error was passed over.
  EXPECT_EQ(files.count(Op::secure), 1) << "only the check that found nothing";
}

TEST_F(OwnerOnly, atomicWriteReplacesTheWholeTargetWithAnOwnerOnlyFile) {
  std::string target = dir / "config.json";
  // Longer than "new" and readable by others: bytes left over or the old access rights would show
  // if the target were written in place.
  writePlain(target, "an old and much longer content", true);
  ASSERT_TRUE(atomicWrite(files, rng, target, "new"));
  EXPECT_EQ(contentOf(target), "new");
  EXPECT_TRUE(testkit::disk::exactlyOwnerOnly(target));
  EXPECT_TRUE(real->secure(target, platform::WantDirectory::no));
  EXPECT_EQ(entries(), std::set<std::string>{"config.json"});

  // The temporary file is "." and a fresh Identifier beside the target, made exclusively.
  ASSERT_EQ(files.count(Op::create), 1);
  std::string temporary = files.calls().front().path;
  EXPECT_EQ(platform::path::parent(temporary), dir.path());
  std::string name = temporary.substr(dir.path().size() + 1);
  // The dot and the 43 characters of an Identifier.
  ASSERT_EQ(name.size(), 44u);
  EXPECT_EQ(name[0], '.');
  EXPECT_TRUE(validId(name.substr(1)));
}

TEST_F(OwnerOnly, atomicWriteMakesANewTarget) {
  std::string target = dir / "oauth.json";
  // The explicit length 8 counts the NUL after the 7 characters of JSON, so that a write stopping
  // at a NUL would be caught.
  ASSERT_TRUE(atomicWrite(files, rng, target, std::string("{\"a\":1}\0", 8)));
  EXPECT_EQ(contentOf(target), std::string("{\"a\":1}\0", 8));
  EXPECT_EQ(entries(), std::set<std::string>{"oauth.json"});
}

// A directory at the target is not noticed until the rename, when the temporary is already
// complete and has to be deleted.
TEST_F(OwnerOnly, atomicWriteOntoADirectoryFailsAtTheRenameAndCleansUp) {
  std::string target = dir / "config.json";
  testkit::disk::makeDirectory(target);
  auto r = atomicWrite(files, rng, target, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(files.count(Op::removeFile), 1);
  EXPECT_EQ(entries(), std::set<std::string>{"config.json"});
}

// One fault (or two) per case; the old target must survive and the temporary must go.
struct FaultCase {
  const char* name;
  std::vector<Op> failing;    // each fails on its first call
  std::vector<int> expected;  // indices into failing, in the order the error lists them
  // False where removeFile is among the failing calls, as the temporary then stays.
  bool temporaryRemoved = true;
};
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class AtomicWriteFaults : public OwnerOnly, public testing::WithParamInterface<FaultCase> {};

TEST_P(AtomicWriteFaults, targetUntouchedAndErrorsInOrder) {
  std::string target = dir / "config.json";
  writePlain(target, "old");
  std::vector<Error> injected;
  for (Op kind : GetParam().failing) {
    // The texts are numbered "injected 0", "injected 1" and so on, so that WriteThenClose must
    // give "injected 0", a line break and "injected 1".
    injected.push_back(
        Error::system(ErrorKind::other, "injected " + std::to_string(injected.size())));
    files.failOn(kind, 1, injected.back());
  }

  auto r = atomicWrite(files, rng, target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(contentOf(target), "old");

  const auto& expected = GetParam().expected;
  if (expected.size() == 1) {
    EXPECT_TRUE(r.error().is(injected[expected[0]])) << r.error().text();
  } else {
    std::string lines;
    for (int i : expected) {
      if (!lines.empty()) lines += '\n';
      lines += injected[i].text();
    }
    EXPECT_EQ(r.error().text(), lines);
    // A joined error is a new one: is() matches none of its parts, which tells it from an error
    // passed on unchanged.
    for (const auto& e : injected) EXPECT_FALSE(r.error().is(e));
  }
  EXPECT_EQ(files.count(Op::close), GetParam().failing.front() == Op::create ? 0 : 1)
      << "the file is closed exactly once whatever failed";
  if (GetParam().temporaryRemoved) {
    EXPECT_EQ(entries(), std::set<std::string>{"config.json"});
  } else {
    // The old target and the temporary that could not be deleted.
    EXPECT_EQ(entries().size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    OwnerOnly, AtomicWriteFaults,
    testing::Values(FaultCase{"Create", {Op::create}, {0}}, FaultCase{"Secure", {Op::secure}, {0}},
                    FaultCase{"Write", {Op::write}, {0}}, FaultCase{"Flush", {Op::flush}, {0}},
                    FaultCase{"Close", {Op::close}, {0}}, FaultCase{"Rename", {Op::rename}, {0}},
                    FaultCase{"WriteThenClose", {Op::write, Op::close}, {0, 1}},
                    FaultCase{"FlushThenClose", {Op::flush, Op::close}, {0, 1}},
                    FaultCase{"WriteAndDeletion", {Op::write, Op::removeFile}, {0, 1}, false},
                    FaultCase{"WriteCloseAndDeletion",
                              {Op::write, Op::close, Op::removeFile},
                              {0, 1, 2},
                              false},
                    FaultCase{"RenameAndDeletion", {Op::rename, Op::removeFile}, {0, 1}, false}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A temporary that fails its check must never receive the bytes, so write() is not called, yet the
// empty file is still deleted.
TEST_F(OwnerOnly, atomicWriteStopsAtTheFirstFailingStep) {
  std::string target = dir / "config.json";
  files.failOn(Op::secure, 1, permissionDenied("temporary"));
  ASSERT_FALSE(atomicWrite(files, rng, target, "new"));
  EXPECT_EQ(files.count(Op::write), 0);
  EXPECT_EQ(files.count(Op::flush), 0);
  EXPECT_EQ(files.count(Op::rename), 0);
  EXPECT_EQ(files.count(Op::removeFile), 1);
}

TEST_F(OwnerOnly, atomicWriteFailingCreateMakesNothing) {
  std::string target = dir / "missing/config.json";
  auto r = atomicWrite(files, rng, target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::notFound) << "the system's own error, unchanged";
  // Without a temporary there is nothing to delete, and trying would add a second error to the
  // first.
  EXPECT_EQ(files.count(Op::removeFile), 0);
}

}  // namespace
}  // namespace corvendale::state
