/*
 * Checks the POSIX implementation of FileSystem against real files in a temporary directory: a
 * fixture or case table prepares a path, a call under test acts on it, and the outcome is judged
 * by ErrorKind, mode bits or a snapshot of a tree. PosixFiles gives each test its own file system
 * and directory. AnchoredFiles adds a state directory that the file system is anchored to, and an
 * "outside" directory that a followed link would reach. The parameterised suites derive from these
 * two and run a table of named cases, whose set-up receives the fixture. Files, links, FIFOs and
 * access lists are mostly made with direct system calls or setfacl, so the expected state does not
 * depend on the code under test.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "platform/system.h"
#include "testing/temp_dir.h"

// POSIX leaves it to the program to declare this. runProgram hands it to the child, which so
// inherits PATH and the rest of the environment.
extern char** environ;

namespace corvendale::platform {
namespace {

using namespace std::string_literals;

// A bound that no file of these tests comes near.
constexpr std::size_t anyLimit = std::size_t{1} << 20;

// GoogleTest builds a new fixture for each test, so names such as "f" and "d" can be used again
// from case to case. The members are public because the set-up lambdas in the case tables are no
// members and reach them through a reference.
class PosixFiles : public testing::Test {
 public:
  std::unique_ptr<FileSystem> files = systemFileSystem();
  testkit::TempDir dir;

  // Creates the file writable, fills it and sets the wanted mode last, so that even a 0400 file
  // can be given content. O_EXCL makes a name used twice in one test show up as a failure. The
  // checks are EXPECT, since ASSERT cannot be used in a function that returns a value.
  std::string makeFile(const std::string& name, mode_t mode, std::string_view content = "") {
    std::string p = dir / name;
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    // Unlike the mode given to open, the mode given to chmod is not cut by the umask: 0602 stays
    // 0602 where a umask of 022 would have made it 0600.
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p;
  }
  // Takes the same two steps as makeFile. With mkdir alone and a umask of 022, a wanted 0777 would
  // come out as 0755 and the case would test another mode than it names.
  std::string makeDirectory(const std::string& name, mode_t mode) {
    std::string p = dir / name;
    EXPECT_EQ(::mkdir(p.c_str(), 0700), 0);
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p;
  }
  // Reads the entry itself, so for a link it gives the link's own mode. The mask drops the file
  // type and keeps the permission, set-id and sticky bits: 0100640 becomes 0640. When lstat fails
  // the result is 0, next to a failed expectation.
  static mode_t modeOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // A dangling link counts as existing, because lstat does not follow it. Any failure of lstat
  // reads as absent.
  static bool exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
  }
};

// Runs a program found on PATH; the exit status, or -1 when it cannot be started.
int runProgram(std::vector<std::string> argv) {
  // These pointers lead into the strings of argv, which is held by value and outlives the spawn.
  // The list must end with a null pointer, and argv must not be empty, as its first entry names
  // the program.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself and zero on success, so errno is not consulted.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal also yields
  // -1.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Brings results of different value types down to one type, so that a table can hold makeDir,
// create and readSecure under one signature. An empty optional means the call succeeded.
template <class T>
std::optional<Error> errorOf(const Result<T>& r) {
  if (r) return std::nullopt;
  // The error is returned by value, so it outlives the temporary Result that callers usually pass
  // in.
  return r.error();
}

// "command -v" is built into the shell, hence the detour through sh. If sh itself cannot be
// started, the -1 also counts as not installed.
bool haveSetfacl() {
  return runProgram({"sh", "-c", "command -v setfacl >/dev/null"}) == 0;
}

// The ASSERT leaves only this function, not the calling test, which goes on after a failure here.
// It keeps error() from being asked of a result that succeeded.
void expectDenied(const Result<void>& r) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::permissionDenied) << r.error().text();
}

TEST_F(PosixFiles, madeDirectoriesAndFilesAreOwnerOnlyAndPassTheCheck) {
  // A request for 0777 would pass as 0700 under a umask of 077; with 0 it shows whole.
  mode_t old = ::umask(0);  // the modes come from the calls themselves, not from the umask
  std::string d = dir / "made";
  ASSERT_TRUE(files->makeDir(d));
  auto f = files->create(d + "/file", Exclusive::yes);
  ::umask(old);
  ASSERT_TRUE(f);
  EXPECT_EQ(modeOf(d), 0700u);
  EXPECT_EQ(modeOf(d + "/file"), 0600u);
  EXPECT_TRUE(files->secure(d, WantDirectory::yes));
  EXPECT_TRUE(files->secure(d + "/file", WantDirectory::no));
}

// An existing path is refused whatever its type, while a missing parent is a different error:
// makeDir makes one level and does not create the directories above it.
TEST_F(PosixFiles, makeDirOnAnyExistingPathIsAlreadyExists) {
  std::string file = makeFile("file", 0600);
  std::string d = makeDirectory("dir", 0755);
  // The target does not exist, so a makeDir that followed the link to look for an existing path
  // would find nothing there.
  ASSERT_EQ(::symlink("/nonexistent", (dir / "dangling").c_str()), 0);
  for (const auto& p : {file, d, dir / "dangling"}) {
    auto r = files->makeDir(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().kind(), ErrorKind::alreadyExists) << p;
  }
  EXPECT_EQ(modeOf(d), 0755u);  // an existing directory is left as it was
  auto r = files->makeDir(dir / "missing/child");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::notFound);
}

TEST_F(PosixFiles, createExclusiveRefusesAnExistingFileAndOpenKeepsItsMode) {
  std::string p = makeFile("existing", 0644, "kept");
  auto again = files->create(p, Exclusive::yes);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::alreadyExists);

  // Without exclusivity an existing file is opened as it stands. Success here therefore says
  // nothing about its mode: 0644 is opened without complaint and then refused by secure().
  auto opened = files->create(p, Exclusive::no);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_TRUE((*opened)->close());
  EXPECT_EQ(modeOf(p), 0644u);  // the caller checks it with secure()
  expectDenied(files->secure(p, WantDirectory::no));
}

// The target is missing on purpose: an open with O_CREAT that followed the link would create it.
// Exclusive::no is the harder half, since O_CREAT with O_EXCL refuses a link by itself.
TEST_F(PosixFiles, createNeverFollowsALink) {
  std::string target = dir / "target";
  ASSERT_EQ(::symlink(target.c_str(), (dir / "link").c_str()), 0);
  for (auto mode : {Exclusive::no, Exclusive::yes}) {
    auto r = files->create(dir / "link", mode);
    EXPECT_FALSE(r);
  }
  EXPECT_FALSE(exists(target)) << "the link's target was created";
}

TEST_F(PosixFiles, writeFlushAndCloseKeepEveryByte) {
  // The s suffix keeps all 18 bytes, the NUL included; taken as a C string the text would end
  // after the 6 bytes of "binary". The 0xff byte is there because it is no valid UTF-8.
  std::string bytes = "binary\0with\xff bytes"s;
  auto f = files->create(dir / "data", Exclusive::yes);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->write(bytes));
  ASSERT_TRUE((*f)->flush());
  ASSERT_TRUE((*f)->close());
  EXPECT_TRUE((*f)->close()) << "a second close succeeds";
  EXPECT_FALSE((*f)->write("late")) << "a closed file takes no more writes";
  auto read = files->readSecure(dir / "data", anyLimit);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, bytes);
}

// One row of the secure() table. The set-up is a function because the rows are built before any
// fixture exists; it runs inside the test, on that test's own directory.
struct SecureCase {
  const char* name;
  std::function<std::string(PosixFiles&)> setUp;  // returns the path to check
  WantDirectory want;
  ErrorKind expected;  // ErrorKind::none: accepted
  // A refusal's whole text, "%s" standing for the path: the rule that refused it and what would
  // make the path right.
  const char* rule = nullptr;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it, it
// would dump the bytes of the struct.
void PrintTo(const SecureCase& c, std::ostream* os) {
  *os << c.name;
}

class SecureCases : public PosixFiles, public testing::WithParamInterface<SecureCase> {};

// Runs the row's set-up on this very fixture, then checks the path it returned. An accepted row
// ends early, because there is no error to look at. For refusals the kind is compared in each case
// and the text only where the row gives a rule.
TEST_P(SecureCases, check) {
  std::string p = GetParam().setUp(*this);
  auto r = files->secure(p, GetParam().want);
  if (GetParam().expected == ErrorKind::none) {
    EXPECT_TRUE(r) << r.error().text();
    return;
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), GetParam().expected) << r.error().text();
  if (GetParam().expected == ErrorKind::permissionDenied) expectDenied(r);
  if (GetParam().rule != nullptr) {
    std::string want = GetParam().rule;
    // Puts the path in place of the first "%s". A rule without the placeholder would make find
    // return npos and replace throw, so each rule given has to contain it.
    want.replace(want.find("%s"), 2, p);
    EXPECT_EQ(r.error().text(), want);
  }
}

// Each row differs from an accepted one in a single respect, so the refusal can be traced to it.
// BelowAFile expects notFound although the system reports ENOTDIR there. NulInPath appends a NUL
// to the path of an accepted file, so a path cut at the NUL would pass. The last argument turns
// the row's name into part of the test's name, so names must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    PosixFiles, SecureCases,
    testing::Values(
        SecureCase{"OwnerOnlyFile", [](PosixFiles& fx) { return fx.makeFile("f", 0600); },
                   WantDirectory::no, ErrorKind::none},
        SecureCase{"OwnerReadOnlyFile", [](PosixFiles& fx) { return fx.makeFile("f", 0400); },
                   WantDirectory::no, ErrorKind::none},
        SecureCase{"OwnerOnlyDirectory", [](PosixFiles& fx) { return fx.makeDirectory("d", 0700); },
                   WantDirectory::yes, ErrorKind::none},
        SecureCase{"Missing", [](PosixFiles& fx) { return fx.dir / "missing"; }, WantDirectory::no,
                   ErrorKind::notFound},
        SecureCase{"MissingDirectory", [](PosixFiles& fx) { return fx.dir / "missing"; },
                   WantDirectory::yes, ErrorKind::notFound},
        SecureCase{"BelowAFile", [](PosixFiles& fx) { return fx.makeFile("f", 0600) + "/child"; },
                   WantDirectory::no, ErrorKind::notFound},
        SecureCase{"LinkToOwnerOnlyFile",
                   [](PosixFiles& fx) {
                     // The target would pass the check by itself, which leaves the link as the one
                     // reason for a refusal.
                     std::string f = fx.makeFile("f", 0600);
                     EXPECT_EQ(::symlink(f.c_str(), (fx.dir / "l").c_str()), 0);
                     return fx.dir / "l";
                   },
                   WantDirectory::no, ErrorKind::permissionDenied,
                   "%s is a symbolic link: it must be the file itself"},
        SecureCase{"LinkToOwnerOnlyDirectory",
                   [](PosixFiles& fx) {
                     // As above, the directory behind the link would be accepted when named
                     // directly.
                     std::string d = fx.makeDirectory("d", 0700);
                     EXPECT_EQ(::symlink(d.c_str(), (fx.dir / "l").c_str()), 0);
                     return fx.dir / "l";
                   },
                   WantDirectory::yes, ErrorKind::permissionDenied,
                   "%s is a symbolic link: it must be the directory itself"},
        SecureCase{"DirectoryWhereFileWanted",
                   [](PosixFiles& fx) { return fx.makeDirectory("d", 0700); }, WantDirectory::no,
                   ErrorKind::permissionDenied, "%s is no regular file: it must be one"},
        SecureCase{"FileWhereDirectoryWanted",
                   [](PosixFiles& fx) { return fx.makeFile("f", 0600); }, WantDirectory::yes,
                   ErrorKind::permissionDenied, "%s is no directory: it must be one"},
        SecureCase{"FIFO",
                   [](PosixFiles& fx) {
                     // The mode is owner-only, so only the type can be at fault.
                     EXPECT_EQ(::mkfifo((fx.dir / "fifo").c_str(), 0600), 0);
                     return fx.dir / "fifo";
                   },
                   WantDirectory::no, ErrorKind::permissionDenied,
                   "%s is no regular file: it must be one"},
        SecureCase{"GroupReadable", [](PosixFiles& fx) { return fx.makeFile("f", 0640); },
                   WantDirectory::no, ErrorKind::permissionDenied,
                   "mode 0640 of %s is open to others: it must be 0600"},
        SecureCase{"GroupExecutable", [](PosixFiles& fx) { return fx.makeFile("f", 0610); },
                   WantDirectory::no, ErrorKind::permissionDenied},
        SecureCase{"OtherReadable", [](PosixFiles& fx) { return fx.makeFile("f", 0604); },
                   WantDirectory::no, ErrorKind::permissionDenied},
        SecureCase{"OtherWritable", [](PosixFiles& fx) { return fx.makeFile("f", 0602); },
                   WantDirectory::no, ErrorKind::permissionDenied,
                   "mode 0602 of %s is open to others: it must be 0600"},
        SecureCase{"GroupSearchableDirectory",
                   [](PosixFiles& fx) { return fx.makeDirectory("d", 0710); }, WantDirectory::yes,
                   ErrorKind::permissionDenied,
                   "mode 0710 of %s is open to others: it must be 0700"},
        SecureCase{"WorldOpenDirectory", [](PosixFiles& fx) { return fx.makeDirectory("d", 0777); },
                   WantDirectory::yes, ErrorKind::permissionDenied,
                   "mode 0777 of %s is open to others: it must be 0700"},
        SecureCase{"NulInPath", [](PosixFiles& fx) { return fx.makeFile("f", 0600) + "\0x"s; },
                   WantDirectory::no, ErrorKind::invalidArgument}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(PosixFiles, anotherOwnerIsRefused) {
  // Tested before anything is made: without root the chown calls below would fail and the test
  // would report an error instead of a skip.
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  std::string f = makeFile("f", 0600);
  std::string d = makeDirectory("d", 0700);
  // Modes stay at 0600 and 0700, so the owner is the only thing wrong. The id merely has to differ
  // from the 0 this test runs under.
  ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
  expectDenied(files->secure(f, WantDirectory::no));
  expectDenied(files->secure(d, WantDirectory::yes));
  // Root may open the file whoever owns it, so this refusal has to come from readSecure's own look
  // at the owner and not from the kernel.
  auto read = files->readSecure(f, anyLimit);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::permissionDenied);
}

TEST_F(PosixFiles, anExtendedACLIsRefusedEvenWhenTheModeLooksOwnerOnly) {
  if (!haveSetfacl()) GTEST_SKIP() << "setfacl (Debian package acl) is not installed";
  std::string f = makeFile("f", 0600, "secret");
  std::string d = makeDirectory("d", 0700);
  // A named entry whose mask is then taken away again: the mode's group bits (the mask) read
  // zero, so only the ACL itself shows the extra entry.
  for (const auto& p : {f, d}) {
    // Adding a named entry makes setfacl recompute the mask, which turns the file's 0600 into
    // 0670. The mask must therefore be cleared afterwards, by the second command; in the other
    // order the first would bring it back.
    ASSERT_EQ(runProgram({"setfacl", "-m", "u:65534:rwx", p}), 0) << "ACLs unsupported here?";
    ASSERT_EQ(runProgram({"setfacl", "-m", "m::---", p}), 0);
    // Confirms the premise of the test: judged by mode alone, both paths look owner-only.
    EXPECT_EQ(modeOf(p) & 077, 0u);
  }
  expectDenied(files->secure(f, WantDirectory::no));
  expectDenied(files->secure(d, WantDirectory::yes));
  // The access list counts for reading too, not just for a separate call of secure().
  auto read = files->readSecure(f, anyLimit);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::permissionDenied);

  // Removing the extra entries leaves the three base entries, which the mode expresses alone.
  ASSERT_EQ(runProgram({"setfacl", "-b", f}), 0);
  EXPECT_TRUE(files->secure(f, WantDirectory::no));
}

// One row of the readSecure() table. It has no accepted form: each row names the kind of error
// expected.
struct ReadCase {
  const char* name;
  std::function<std::string(PosixFiles&)> setUp;
  ErrorKind expected;
};
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

// Joins the fixture's helpers with the row, so the test can pass itself to the row's set-up.
class ReadSecureRefusals : public PosixFiles, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadSecureRefusals, refused) {
  std::string p = GetParam().setUp(*this);
  // The bound is 1 MiB and the files here are empty, so none of the refusals can be due to size.
  auto r = files->readSecure(p, anyLimit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), GetParam().expected) << r.error().text();
}

// readSecure checks what it opened, so each of these is refused even without a secure() first
// (as when the path is swapped after the check).
INSTANTIATE_TEST_SUITE_P(
    PosixFiles, ReadSecureRefusals,
    testing::Values(
        ReadCase{"Missing", [](PosixFiles& fx) { return fx.dir / "missing"; }, ErrorKind::notFound},
        ReadCase{"Link",
                 [](PosixFiles& fx) {
                   // Owner-only and readable when named directly; the link is what must be
                   // refused.
                   std::string f = fx.makeFile("f", 0600);
                   EXPECT_EQ(::symlink(f.c_str(), (fx.dir / "l").c_str()), 0);
                   return fx.dir / "l";
                 },
                 ErrorKind::permissionDenied},
        ReadCase{"Directory", [](PosixFiles& fx) { return fx.makeDirectory("d", 0700); },
                 ErrorKind::permissionDenied},
        // No writer holds the FIFO open: a blocking open would never return.
        ReadCase{"FIFO",
                 [](PosixFiles& fx) {
                   // Owner-only again, so the refusal rests on the type.
                   EXPECT_EQ(::mkfifo((fx.dir / "fifo").c_str(), 0600), 0);
                   return fx.dir / "fifo";
                 },
                 ErrorKind::permissionDenied},
        ReadCase{"GroupReadable", [](PosixFiles& fx) { return fx.makeFile("f", 0640); },
                 ErrorKind::permissionDenied},
        ReadCase{"OtherReadable", [](PosixFiles& fx) { return fx.makeFile("f", 0604); },
                 ErrorKind::permissionDenied},
        ReadCase{"NulInPath", [](PosixFiles& fx) { return fx.makeFile("f", 0600) + "\0"s; },
                 ErrorKind::invalidArgument}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(PosixFiles, everyPathOperationRefusesANulBeforeTouchingAnything) {
  // Cut at the NUL, this would name dir/a, which does not exist. That is what the last check of
  // the test looks for.
  std::string bad = dir / "a\0b"s;
  std::string good = makeFile("good", 0600);
  // The lambdas capture by reference and run in the loop below, in table order. Both sides of
  // rename have a row of their own, as each path has to be checked.
  std::vector<std::pair<const char*, std::function<std::optional<Error>()>>> calls = {
      {"makeDir", [&] { return errorOf(files->makeDir(bad)); }},
      {"create", [&] { return errorOf(files->create(bad, Exclusive::no)); }},
      {"secure", [&] { return errorOf(files->secure(bad, WantDirectory::no)); }},
      {"readSecure", [&] { return errorOf(files->readSecure(bad, anyLimit)); }},
      {"rename from", [&] { return errorOf(files->rename(bad, good)); }},
      {"rename to", [&] { return errorOf(files->rename(good, bad)); }},
      {"removeFile", [&] { return errorOf(files->removeFile(bad)); }},
      {"removeDir", [&] { return errorOf(files->removeDir(bad)); }},
  };
  for (auto& [name, call] : calls) {
    auto e = call();
    // Ends the test when a call succeeded, before the empty optional is read on the next line.
    ASSERT_TRUE(e) << name;
    EXPECT_EQ(e->kind(), ErrorKind::invalidArgument) << name;
  }
  // A "rename to" that cut its path would have moved this file to dir/a.
  EXPECT_TRUE(exists(good));
  EXPECT_FALSE(exists(dir / "a")) << "the path was cut at the NUL";
}

// Looks at the outcome: the old name is gone and the target holds the new content. A missing
// source is reported as notFound even though the target exists.
TEST_F(PosixFiles, renameReplacesTheTargetInOneStep) {
  std::string from = makeFile("new", 0600, "new");
  std::string to = makeFile("old", 0600, "old");
  ASSERT_TRUE(files->rename(from, to));
  EXPECT_FALSE(exists(from));
  EXPECT_EQ(*files->readSecure(to, anyLimit), "new");
  auto missing = files->rename(dir / "missing", to);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::notFound);
}

TEST_F(PosixFiles, removalsReportMissingAndNonEmptyPaths) {
  std::string d = makeDirectory("d", 0700);
  std::string f = d + "/f";
  // One check covers both calls: if open fails it returns -1, and closing -1 fails as well.
  ASSERT_EQ(::close(::open(f.c_str(), O_CREAT | O_WRONLY, 0600)), 0);

  // A directory that still has an entry is not emptied on the caller's behalf. The failure has no
  // kind of its own and is reported as other; the file has to go first, as the next two calls do.
  auto busy = files->removeDir(d);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind(), ErrorKind::other) << busy.error().text();
  EXPECT_TRUE(files->removeFile(f));
  EXPECT_TRUE(files->removeDir(d));
  EXPECT_FALSE(exists(d));

  // Both paths are gone by now, and for the file so is the directory it lay in. Either way the
  // answer is notFound.
  for (auto r : {files->removeFile(f), files->removeDir(d)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::notFound);
  }
}

// ---- the lock -----------------------------------------------------------------------------

TEST_F(PosixFiles, lockRefusesASecondOpenOfTheSameProcessUntilTheFirstCloses) {
  // Both files are opened before the lock is taken, so the refusal comes from lock() and not from
  // create(). A classic process lock would not do: it does not conflict within one process, so the
  // second lock would be granted.
  std::string p = dir / "config.lock";
  auto first = files->create(p, Exclusive::no);
  auto second = files->create(p, Exclusive::no);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE((*first)->lock());
  EXPECT_FALSE((*second)->lock());
  ASSERT_TRUE((*first)->close());
  EXPECT_TRUE((*second)->lock()) << "closing the file released its lock";
}

TEST_F(PosixFiles, lockReleasedByDestroyingTheFile) {
  std::string p = dir / "config.lock";
  {
    // The result owns the open file, so leaving this block destroys it without an explicit close.
    // The lock must go with it.
    auto first = files->create(p, Exclusive::no);
    ASSERT_TRUE(first && (*first)->lock());
  }
  auto second = files->create(p, Exclusive::no);
  ASSERT_TRUE(second);
  EXPECT_TRUE((*second)->lock());
}

// A child process that holds a lock on byte 0 of the path (an open-file-description lock, or a
// classic process lock) until told to let go.
class LockHolder {
 public:
  // Forks a child that opens the file, tries the lock, reports "y" or "n" and then waits. The lock
  // is taken after the fork because a process lock is not inherited by a child. The constructor
  // returns only once the answer is in; a failed pipe leaves held() false. The command is
  // F_OFD_SETLK or F_SETLK, and the file must already exist.
  LockHolder(const std::string& path, int command) {
    // "ready" carries the child's answer to the parent, "release" the end-of-file that lets the
    // child go. Index 0 is the reading end, index 1 the writing end.
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);  // else the read below would never see the end
      // The child opens the file for itself, so an open-file-description lock belongs to its own
      // description. Writing access is needed, as a write lock requires it.
      int fd = ::open(path.c_str(), O_RDWR);
      // Zeroing the struct sets l_start to 0 and l_pid to 0; F_OFD_SETLK demands the latter.
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      // One byte, counted from offset 0. A length of 0 would mean everything to the end of the
      // file.
      fl.l_len = 1;
      // Neither command waits, so a lock that is already taken gives "n" at once.
      char ok = ::fcntl(fd, command, &fl) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &ok, 1);
      // Nothing is ever sent: the read returns when the parent closes its end. The child then
      // leaves by _exit, which runs no exit handlers and flushes no buffers copied from the test
      // process.
      char c;
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 'n';
    // Waits for the child's answer. The parent has closed its own copy of the writing end, so a
    // child that dies without answering gives end-of-file, and held_ becomes false where the read
    // would otherwise hang.
    held_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() { let(); }
  bool held() const { return held_; }
  // Closing the pipe ends the child's read, and waitpid returns after the child has ended, so its
  // lock is gone once this returns. A second call, such as the destructor's after an explicit one,
  // does nothing.
  void let() {
    if (pid_ <= 0) return;
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Marks that there is no child left to wait for.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  // The answer given at construction; let() does not change it.
  bool held_ = false;
};

TEST_F(PosixFiles, lockHeldByAnotherProcessFailsAtOnce) {
  std::string p = dir / "config.lock";
  // The result is a temporary, so the file is closed again at once. What remains is the empty file
  // that the child opens without O_CREAT.
  ASSERT_TRUE(files->create(p, Exclusive::no));
  // Locks of the two kinds conflict with each other, so a holder of either kind has to be noticed.
  for (int command : {F_OFD_SETLK, F_SETLK}) {
    LockHolder other(p, command);
    ASSERT_TRUE(other.held());
    // Lives for one pass of the loop. Its lock ends with it, which lets the next LockHolder get
    // its own.
    auto mine = files->create(p, Exclusive::no);
    ASSERT_TRUE(mine);
    EXPECT_FALSE((*mine)->lock()) << "the lock of another process was ignored";
    other.let();
    EXPECT_TRUE((*mine)->lock()) << "the lock stayed after its holder ended";
  }
}

// ---- the state directory as anchor ----------------------------------------------------------

// Every entry below a directory with its type and, for files, content: what a run may not change.
std::map<std::string, std::string> snapshot(const std::string& root) {
  // Keys are paths relative to the root with a leading slash, such as "/sub", so trees at
  // different places can be compared. The root must be given without a trailing slash. The map is
  // sorted, which makes the order of the directory irrelevant.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string key = e.path().string().substr(root.size());
    // Asked first, because is_directory() follows a link and would record a link to a directory as
    // "dir". The iterator does not descend into such links by default.
    if (e.is_symlink()) {
      out[key] = "link";
    } else if (e.is_directory()) {
      out[key] = "dir";
    } else {
      // Whatever is neither link nor directory is read as a file, so a tree given here should hold
      // no FIFO.
      std::ifstream in(e.path(), std::ios::binary);
      out[key] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

// The file system told that dir/state is the state directory, as the entry point tells it; an
// owner-only "outside" directory beside it holds what a followed link would reach.
class AnchoredFiles : public PosixFiles {
 public:
  std::string state = dir / "state";
  std::string outside = dir / "outside";

  // The anchor is set first, while the directory does not exist yet; then it is made and checked,
  // which is the state each test starts from. A fatal failure here keeps the test body from
  // running.
  void SetUp() override {
    files->anchor(state);
    ASSERT_TRUE(files->makeDir(state));
    ASSERT_TRUE(files->secure(state, WantDirectory::yes));
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    // These entries bear the names that SwappedDirectories uses below a swapped path. Were the
    // link followed, the calls would find what they look for and succeed, so a refusal cannot be
    // mistaken for a missing file.
    writeFile(outside + "/f", "outside");
    writeFile(outside + "/f.new", "new");
    ASSERT_EQ(::mkdir((outside + "/sub").c_str(), 0700), 0);
  }
  // The stream is a temporary and is closed at the end of its statement, so the content is written
  // before chmod removes what the umask left open to others.
  static void writeFile(const std::string& p, std::string_view content) {
    std::ofstream(p, std::ios::binary) << content;
    ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
  }
  // Replaces a directory by a link to outside, as another program may while a run goes on.
  void swapForLink(const std::string& p) {
    // The real directory is moved aside, because symlink fails on a name that exists.
    ASSERT_EQ(::rename(p.c_str(), (p + ".old").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), p.c_str()), 0);
  }
};

TEST_F(AnchoredFiles, everyOperationBelowTheAnchorWorksAsElsewhere) {
  std::string kind = state + "/attempts", id = kind + "/abc";
  // The order matters: makeDir makes one level, so "attempts" has to exist before "attempts/abc".
  for (const auto& d : {kind, id}) {
    ASSERT_TRUE(files->makeDir(d));
    EXPECT_TRUE(files->secure(d, WantDirectory::yes));
    EXPECT_EQ(modeOf(d), 0700u);
  }
  // Goes through the steps of a save below the anchor: an exclusive temporary file, then write,
  // flush and close, then a rename to the final name.
  auto f = files->create(id + "/.tmp", Exclusive::yes);
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_TRUE((*f)->write("record") && (*f)->flush() && (*f)->close());
  EXPECT_EQ(modeOf(id + "/.tmp"), 0600u);
  EXPECT_EQ(errorOf(files->create(id + "/.tmp", Exclusive::yes))->kind(), ErrorKind::alreadyExists);
  ASSERT_TRUE(files->rename(id + "/.tmp", id + "/pending.json"));
  EXPECT_TRUE(files->secure(id + "/pending.json", WantDirectory::no));
  EXPECT_EQ(*files->readSecure(id + "/pending.json", anyLimit), "record");

  auto lock = files->create(state + "/config.lock", Exclusive::no);
  ASSERT_TRUE(lock);
  EXPECT_TRUE((*lock)->lock());

  // The checks on the final name are the same as elsewhere.
  ASSERT_EQ(::symlink((outside + "/f").c_str(), (state + "/link").c_str()), 0);
  // The target is an owner-only file that would pass on its own, so the link is the reason for the
  // refusal.
  expectDenied(files->secure(state + "/link", WantDirectory::no));
  EXPECT_EQ(errorOf(files->readSecure(state + "/link", anyLimit))->kind(),
            ErrorKind::permissionDenied);
  EXPECT_FALSE(files->create(state + "/link", Exclusive::no));
  ASSERT_EQ(::chmod((id + "/pending.json").c_str(), 0640), 0);
  expectDenied(files->secure(id + "/pending.json", WantDirectory::no));
  // An if and not a skip, so that the removals further down are tested without setfacl too.
  if (haveSetfacl()) {
    // Undoes the 0640 from above; otherwise the mode would already explain the refusal and the
    // access list would go untested.
    ASSERT_EQ(::chmod((id + "/pending.json").c_str(), 0600), 0);
    ASSERT_EQ(runProgram({"setfacl", "-m", "u:65534:rwx", id + "/pending.json"}), 0);
    ASSERT_EQ(runProgram({"setfacl", "-m", "m::---", id + "/pending.json"}), 0);
    expectDenied(files->secure(id + "/pending.json", WantDirectory::no));
    ASSERT_EQ(runProgram({"setfacl", "-b", id + "/pending.json"}), 0);
    EXPECT_TRUE(files->secure(id + "/pending.json", WantDirectory::no));
  }

  // The file goes first, since removeDir refuses a directory that is not empty.
  ASSERT_TRUE(files->removeFile(id + "/pending.json"));
  ASSERT_TRUE(files->removeDir(id));
  EXPECT_FALSE(exists(id));
  // Paths elsewhere are not walked: a link above them is followed as before.
  ASSERT_EQ(::symlink(outside.c_str(), (dir / "elsewhere").c_str()), 0);
  // Only the last name, f, has to be no link here; "elsewhere" lies beside the state directory,
  // not below it.
  EXPECT_EQ(*files->readSecure(dir / "elsewhere/f", anyLimit), "outside");
}

// A directory's entries are flushed wherever it lies: the held state directory, one below it
// (reached from it, never through a link), and one above it (the home, links and all).
TEST_F(AnchoredFiles, syncDirectoryFlushesAnyDirectoryAndNeverThroughALinkBelowTheAnchor) {
  ASSERT_TRUE(files->makeDir(state + "/attempts"));
  EXPECT_TRUE(files->syncDirectory(state));
  EXPECT_TRUE(files->syncDirectory(state + "/attempts"));
  EXPECT_TRUE(files->syncDirectory(dir.path()));
  // The link leads to an owner-only directory that could be flushed, so the refusal must come from
  // the link itself.
  ASSERT_EQ(::symlink(outside.c_str(), (state + "/connections").c_str()), 0);
  expectDenied(files->syncDirectory(state + "/connections"));
  EXPECT_EQ(errorOf(files->syncDirectory(state + "/missing"))->kind(), ErrorKind::notFound);
}

// Where a directory of a path below the anchor turns out to be a link (or no directory), set up
// after the state directory itself passed its check; returns the directory the names go under.
struct SwapCase {
  const char* name;
  // Runs after SetUp, when the state directory has already been made and checked.
  std::function<std::string(AnchoredFiles&)> place;
};
void PrintTo(const SwapCase& c, std::ostream* os) {
  *os << c.name;
}

class SwappedDirectories : public AnchoredFiles, public testing::WithParamInterface<SwapCase> {};

TEST_P(SwappedDirectories, everyOperationIsRefusedAndNothingIsReachedThroughIt) {
  std::string under = GetParam().place(*this);
  // An ASSERT inside swapForLink leaves only that function. Without this line the test would go on
  // with a path that was not swapped.
  ASSERT_FALSE(HasFatalFailure());
  auto before = snapshot(outside);
  // Apart from "made", each name exists in outside, and "made" is free there, so each call would
  // succeed if it went through the link.
  std::vector<std::pair<const char*, std::function<std::optional<Error>()>>> calls = {
      {"makeDir", [&] { return errorOf(files->makeDir(under + "/made")); }},
      {"create new", [&] { return errorOf(files->create(under + "/made", Exclusive::yes)); }},
      {"create existing", [&] { return errorOf(files->create(under + "/f", Exclusive::no)); }},
      {"secure file", [&] { return errorOf(files->secure(under + "/f", WantDirectory::no)); }},
      {"secure directory",
       [&] { return errorOf(files->secure(under + "/sub", WantDirectory::yes)); }},
      {"readSecure", [&] { return errorOf(files->readSecure(under + "/f", anyLimit)); }},
      {"rename", [&] { return errorOf(files->rename(under + "/f.new", under + "/f")); }},
      {"removeFile", [&] { return errorOf(files->removeFile(under + "/f")); }},
      {"removeDir", [&] { return errorOf(files->removeDir(under + "/sub")); }},
  };
  for (auto& [name, call] : calls) {
    auto e = call();
    ASSERT_TRUE(e) << name << " went through";
    // Below the anchor a file in place of a directory is permissionDenied as well, whereas the
    // BelowAFile case, with no anchor, expects notFound.
    EXPECT_EQ(e->kind(), ErrorKind::permissionDenied) << name << ": " << e->text();
  }
  // Catches a call that reported an error but had already changed something.
  EXPECT_EQ(snapshot(outside), before) << "something changed through the link";
}

// The obstacle stands directly below the state directory, one level further down, or is a plain
// file in place of a link. Each part of the path below the anchor thus has to be checked, not just
// the first or the last.
INSTANTIATE_TEST_SUITE_P(AnchoredFiles, SwappedDirectories,
                         testing::Values(SwapCase{"KindDirectoryIsALink",
                                                  [](AnchoredFiles& fx) {
                                                    std::string kind = fx.state + "/attempts";
                                                    EXPECT_TRUE(fx.files->makeDir(kind));
                                                    fx.swapForLink(kind);
                                                    return kind;
                                                  }},
                                         SwapCase{"RecordDirectoryIsALink",
                                                  [](AnchoredFiles& fx) {
                                                    std::string id = fx.state + "/attempts/abc";
                                                    EXPECT_TRUE(
                                                        fx.files->makeDir(fx.state + "/attempts"));
                                                    // Its parent is made just before; the swap then hits
                                                    // the second level, while "attempts" stays a real
                                                    // directory.
                                                    EXPECT_TRUE(fx.files->makeDir(id));
                                                    fx.swapForLink(id);
                                                    return id;
                                                  }},
                                         SwapCase{"FileWhereADirectoryWas",
                                                  [](AnchoredFiles& fx) {
                                                    std::string kind = fx.state + "/attempts";
                                                    // Mode 0600, so the refusal is about the type and
                                                    // not about access.
                                                    fx.writeFile(kind, "{}");
                                                    return kind;
                                                  }}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The state directory checked at the start of a run is the one used to its end: whatever is put
// at its path afterwards (a link, or a real directory open to everyone) is never reached.
TEST_F(AnchoredFiles, aStateDirectorySwappedAfterItsCheckIsNeverUsed) {
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> forms = {
      {"a link to another directory",
       [&](const std::string& p) { ASSERT_EQ(::symlink(outside.c_str(), p.c_str()), 0); }},
      {"a directory open to everyone",
       [&](const std::string& p) {
         // The umask would cut this mode, hence the chmod after it: the directory really has to be
         // open to everyone.
         ASSERT_EQ(::mkdir(p.c_str(), 0777), 0);
         ASSERT_EQ(::chmod(p.c_str(), 0777), 0);
       }},
  };
  const std::string real = state + ".real";
  for (const auto& [name, place] : forms) {
    SCOPED_TRACE(name);
    auto run = systemFileSystem();  // one run's file system
    run->anchor(state);
    // The swap follows this check. The calls made through "run" afterwards must still reach the
    // directory that passed it, although it then lies at state.real.
    ASSERT_TRUE(run->secure(state, WantDirectory::yes));
    auto before = snapshot(outside);
    ASSERT_EQ(::rename(state.c_str(), real.c_str()), 0);
    place(state);

    // By its path alone this would fail: the name now leads to a link or to a directory of mode
    // 0777, and secure() refuses both.
    EXPECT_TRUE(run->secure(state, WantDirectory::yes)) << "the held directory is checked";
    auto lock = run->create(state + "/config.lock", Exclusive::no);
    ASSERT_TRUE(lock && (*lock)->lock());
    // The place of the lock file is judged within the held directory. Looked up by its full path
    // it would be missing, because neither replacement has a config.lock.
    EXPECT_TRUE((*lock)->inPlace());
    auto temporary = run->create(state + "/.tmp", Exclusive::yes);
    ASSERT_TRUE(temporary && (*temporary)->write("saved") && (*temporary)->close());
    ASSERT_TRUE(run->rename(state + "/.tmp", state + "/config.json"));
    EXPECT_EQ(*run->readSecure(state + "/config.json", anyLimit), "saved");
    ASSERT_TRUE(run->makeDir(state + "/attempts"));
    EXPECT_TRUE(run->secure(state + "/attempts", WantDirectory::yes));
    auto names = run->list(state);
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    // The temporary name is gone after the rename. The list is sorted first because directories
    // return entries in no fixed order.
    EXPECT_EQ(*names, (std::vector<std::string>{"attempts", "config.json", "config.lock"}));

    EXPECT_EQ(snapshot(real),
              (std::map<std::string, std::string>{
                  {"/attempts", "dir"}, {"/config.json", "saved"}, {"/config.lock", ""}}));
    EXPECT_EQ(snapshot(outside), before) << "something was written through the link";
    // The comparison uses string_view because name is a plain pointer. For the link form this
    // check would list outside, which the line above has already compared.
    if (name == std::string_view("a directory open to everyone")) {
      EXPECT_TRUE(snapshot(state).empty()) << "something was written into the swapped-in one";
    }
    // Destroys the lock file's object and so releases the lock before its file is removed. What
    // follows restores the state directory for the next form.
    lock->reset();
    // Removes a link itself and not what it leads to, so outside is kept. The path must be free
    // before the real directory is renamed back.
    std::filesystem::remove_all(state);
    ASSERT_EQ(::rename(real.c_str(), state.c_str()), 0);
    // Leftovers would break the next form: makeDir would answer alreadyExists.
    std::filesystem::remove_all(state + "/attempts");
    std::filesystem::remove(state + "/config.json");
    std::filesystem::remove(state + "/config.lock");
  }
}

TEST_F(AnchoredFiles, aMissingNameOrDirectoryIsNotFound) {
  // Covers both a missing last name and a missing directory on the way to it; both are notFound,
  // not permissionDenied.
  std::vector<std::pair<const char*, std::function<std::optional<Error>()>>> calls = {
      {"secure missing file",
       [&] { return errorOf(files->secure(state + "/config.json", WantDirectory::no)); }},
      {"readSecure missing file",
       [&] { return errorOf(files->readSecure(state + "/config.json", anyLimit)); }},
      {"secure below a missing directory",
       [&] { return errorOf(files->secure(state + "/attempts/abc", WantDirectory::yes)); }},
      {"makeDir below a missing directory",
       [&] { return errorOf(files->makeDir(state + "/attempts/abc")); }},
      {"removeFile missing", [&] { return errorOf(files->removeFile(state + "/config.json")); }},
      {"removeDir below a missing directory",
       [&] { return errorOf(files->removeDir(state + "/attempts/abc")); }},
      {"rename from missing",
       [&] { return errorOf(files->rename(state + "/.tmp", state + "/config.json")); }},
  };
  auto check = [&](const char* when) {
    for (auto& [name, call] : calls) {
      auto e = call();
      ASSERT_TRUE(e) << when << ": " << name;
      EXPECT_EQ(e->kind(), ErrorKind::notFound) << when << ": " << name << ": " << e->text();
    }
  };
  check("state directory present");
  // Succeeds only if the directory is empty, so it also shows that the calls above left nothing
  // behind. The second round then asks for the same answers with the anchored directory itself
  // removed.
  ASSERT_TRUE(files->removeDir(state));
  check("state directory gone");
}

// ---- exactly owner-only, whatever the umask and the directory above say -------------------

bool hasXattr(const std::string& p, const char* name) {
  // With a size of 0 the call reports the length of the value without copying it. Any failure, not
  // just a missing attribute, counts as absent.
  return ::lgetxattr(p.c_str(), name, nullptr, 0) >= 0;
}

// The conditions under which something is made: the umask in force and whether the parent passes
// on access entries.
struct CreationCase {
  const char* name;
  mode_t umask;
  bool inheritedAcl;  // a default ACL on the directory above grants another user access
};
void PrintTo(const CreationCase& c, std::ostream* os) {
  *os << c.name;
}

class MadeOwnerOnly : public PosixFiles, public testing::WithParamInterface<CreationCase> {};

// What a call makes is exactly 0700 or 0600 with no access list (and a directory no default
// list, so that what is made inside inherits none), and passes the check.
TEST_P(MadeOwnerOnly, whatIsMadeIsExactlyOwnerOnlyAndPassesTheCheck) {
  const CreationCase& c = GetParam();
  std::string parent = makeDirectory("parent", 0700);
  if (c.inheritedAcl) {
    if (!haveSetfacl()) GTEST_SKIP() << "setfacl (Debian package acl) is not installed";
    // The -d sets a default list, which the kernel hands on to whatever is created inside. The
    // parent's own access stays as it was.
    ASSERT_EQ(runProgram({"setfacl", "-d", "-m", "u:65534:rwx", parent}), 0);
  }
  // Set after the parent is ready, so it bears on the three calls under test alone.
  mode_t old = ::umask(c.umask);
  std::string d = parent + "/made";
  auto made = files->makeDir(d);
  // Depends on makeDir having put the mode right already: under a umask of 0777 a bare mkdir would
  // leave 0000, and an ordinary user could create nothing inside.
  auto file = files->create(d + "/file", Exclusive::yes);
  auto lock = files->create(d + "/config.lock", Exclusive::no);
  ::umask(old);
  // The results are looked at after the umask is restored, because a failing ASSERT returns at
  // once and the umask belongs to the whole process.
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_TRUE(lock) << lock.error().text();
  EXPECT_EQ(modeOf(d), 0700u);
  for (const auto& f : {d + "/file", d + "/config.lock"}) {
    EXPECT_EQ(modeOf(f), 0600u) << f;
    // Asks for the attribute itself, since a cleared mask can hide an access list from the mode.
    EXPECT_FALSE(hasXattr(f, "system.posix_acl_access")) << f;
    EXPECT_TRUE(files->secure(f, WantDirectory::no)) << f;
  }
  EXPECT_FALSE(hasXattr(d, "system.posix_acl_access"));
  EXPECT_FALSE(hasXattr(d, "system.posix_acl_default"));
  EXPECT_TRUE(files->secure(d, WantDirectory::yes));
  // The file that was opened is still writable, whatever mode the umask first gave it.
  EXPECT_TRUE((*file)->write("x") && (*file)->close());
}

// The umasks take away bits the owner needs. With 0277 a plain 0700 becomes 0500 and 0600 becomes
// 0400; with 0477 they become 0300 and 0200; with 0777 nothing is left. The last two rows add a
// default access list, one of them together with such a umask.
INSTANTIATE_TEST_SUITE_P(
    PosixFiles, MadeOwnerOnly,
    testing::Values(CreationCase{"NoUmask", 0, false}, CreationCase{"UsualUmask", 022, false},
                    CreationCase{"UmaskWithoutWrite", 0277, false},
                    CreationCase{"UmaskWithoutRead", 0477, false},
                    CreationCase{"UmaskOfEverything", 0777, false},
                    CreationCase{"DefaultAclAbove", 022, true},
                    CreationCase{"DefaultAclAboveAndUmaskWithoutWrite", 0277, true}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The counterpart to MadeOwnerOnly: a file made by create() gets exactly 0600, but one that was
// there keeps its 0640, and it is left to secure() to refuse it.
TEST_F(PosixFiles, anExistingLockFileIsOpenedAsItIsNeverMended) {
  std::string p = makeFile("config.lock", 0640);
  auto opened = files->create(p, Exclusive::no);
  ASSERT_TRUE(opened);
  EXPECT_EQ(modeOf(p), 0640u);
  expectDenied(files->secure(p, WantDirectory::no));
}

// ---- bounded reads --------------------------------------------------------------------------

TEST_F(PosixFiles, aFileLargerThanTheBoundIsRefusedBeforeItIsRead) {
  // The bound is inclusive: 4096 bytes are read, 4097 are refused.
  constexpr std::size_t bound = 4096;
  std::string exact = makeFile("exact", 0600, std::string(bound, 'x'));
  auto read = files->readSecure(exact, bound);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->size(), bound);

  std::string over = makeFile("over", 0600, std::string(bound + 1, 'x'));
  auto refused = files->readSecure(over, bound);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::other) << refused.error().text();

  // A sparse file of 8 GiB costs no disk; reading it would need the memory.
  std::string huge = makeFile("huge", 0600);
  // off_t{8} makes the shift happen in off_t: 8 << 30 is 8589934592, too large for a 32-bit int.
  ASSERT_EQ(::truncate(huge.c_str(), off_t{8} << 30), 0);
  refused = files->readSecure(huge, std::size_t{256} << 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::other) << refused.error().text();
}

// ---- listing --------------------------------------------------------------------------------

TEST_F(PosixFiles, listNamesEveryEntryAndFollowsNoLink) {
  std::string d = makeDirectory("d", 0700);
  std::ofstream(d + "/a") << "";
  ASSERT_EQ(::mkdir((d + "/b").c_str(), 0700), 0);
  // A dangling link with a leading dot: it must be listed although it is hidden and its target is
  // missing. The expected list also shows that "." and ".." are left out.
  ASSERT_EQ(::symlink("/nonexistent", (d + "/.c").c_str()), 0);
  auto names = files->list(d);
  ASSERT_TRUE(names) << names.error().text();
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{".c", "a", "b"}));

  // The same directory was listed by its own path just now, so the link is the only difference.
  ASSERT_EQ(::symlink(d.c_str(), (dir / "link").c_str()), 0);
  auto throughLink = files->list(dir / "link");
  ASSERT_FALSE(throughLink);
  EXPECT_EQ(throughLink.error().kind(), ErrorKind::permissionDenied);
  EXPECT_EQ(errorOf(files->list(dir / "missing"))->kind(), ErrorKind::notFound);
}

// ---- the lock file's identity ---------------------------------------------------------------

struct LockSwap {
  const char* name;
  // Changes what lies at the given path while a file opened from there stays open. It runs twice
  // per test and may leave the path empty.
  std::function<void(const std::string&)> swap;
};
void PrintTo(const LockSwap& c, std::ostream* os) {
  *os << c.name;
}

class LockFileSwapped : public PosixFiles, public testing::WithParamInterface<LockSwap> {};

// A lock on a file that is no longer at config.lock locks nothing another run would see: the
// lock is refused when the swap came before it, and inPlace() fails when it came after.
TEST_P(LockFileSwapped, theLockIsRefusedAndTheHolderSeesIt) {
  std::string p = dir / "config.lock";
  auto before = files->create(p, Exclusive::no);
  ASSERT_TRUE(before);
  EXPECT_TRUE((*before)->inPlace());
  GetParam().swap(p);
  // The descriptor still works and nobody else holds a lock, so the refusal has to come from
  // comparing the open file with what is at the path.
  EXPECT_FALSE((*before)->lock()) << "a lock on a file that is gone from its path was granted";

  // Clears the path for the second half. After the Deleted swap there is nothing to unlink, so
  // ENOENT is accepted; a link is removed itself, not its target.
  ASSERT_EQ(::unlink(p.c_str()) == 0 || errno == ENOENT, true);
  auto held = files->create(p, Exclusive::no);
  ASSERT_TRUE(held && (*held)->lock());
  EXPECT_TRUE((*held)->inPlace());
  // Now the swap comes while the lock is held. The holder is not told; it finds out by asking
  // inPlace().
  GetParam().swap(p);
  auto lost = (*held)->inPlace();
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind(), ErrorKind::other) << lost.error().text();
}

INSTANTIATE_TEST_SUITE_P(
    PosixFiles, LockFileSwapped,
    testing::Values(LockSwap{"Deleted", [](const std::string& p) { ::unlink(p.c_str()); }},
                    LockSwap{"ReplacedByAnotherFile",
                             [](const std::string& p) {
                               // A new file is renamed over the path, so the name exists
                               // throughout but leads to a different file.
                               std::string other = p + ".new";
                               ::close(::open(other.c_str(), O_CREAT | O_WRONLY, 0600));
                               ::rename(other.c_str(), p.c_str());
                             }},
                    LockSwap{"ReplacedByALinkToItself",
                             [](const std::string& p) {
                               // The hardest form: followed, the path still leads to the very file
                               // that is open, so a comparison through the link would find them
                               // equal. The link itself has to be noticed.
                               std::string moved = p + ".moved";
                               ::rename(p.c_str(), moved.c_str());
                               ASSERT_EQ(::symlink(moved.c_str(), p.c_str()), 0);
                             }}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace corvendale::platform
