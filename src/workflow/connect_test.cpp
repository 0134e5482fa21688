#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "workflow/test_fixture.h"

namespace corvendale::workflow::test {
namespace {

using test::PrintTo;
using testing::op;

const std::string C1 = ident("C1");  // test, keyring
const std::string C2 = ident("C2");  // test, file
const std::string C3 = ident("C3");  // prod, file
const std::string A1 = ident("A1");
const std::string A2 = ident("A2");
const std::string A3 = ident("A3");
const std::string A4 = ident("A4");
error diskFull() {
  return error::system(sys::other, "write: no space left on device", 28);
}

workflow::output pendingAnswer(std::string storage, std::int64_t expires, std::string url = {}) {
  return {.Status = "pending",
          .Storage = std::move(storage),
          .URL = std::move(url),
          .Expires = expires,
          .Retry = 3};
}

struct decision {
  std::string name;
  state::config stored;
  workflow::options opts;
  workflow::output answer;
  std::optional<state::config> after;  // nullopt: config.json stays as it was, byte for byte
};

std::vector<decision> decisions() {
  const cfg withC1 = cfg().conn(C1, "test", "keyring").map(P, "test", C1);
  const cfg liveKeyring = cfg().attempt(P, "test", A1, "keyring", T0 + 300);
  const std::string url = linkOf(attemptFor(A1));
  const std::vector<decision> rows = {
      {"report, nothing stored", cfg(), {}, {.Status = "unconfigured"}, {}},
      {"report, default storage set",
       cfg().defaultStorage("keyring"),
       {},
       {.Status = "unconfigured", .DefaultStorage = "keyring"},
       {}},
      {"report, connection",
       withC1,
       {},
       {.Status = "configured", .Connection = C1, .Storage = "keyring"},
       {}},
      {"report, connection and a live attempt",
       cfg(withC1).attempt(P, "test", A1, "file", T0 + 300),
       {},
       {.Status = "configured", .Connection = C1, .Storage = "keyring", .Expires = T0 + 300},
       {}},
      {"report, live attempt only", liveKeyring, {}, pendingAnswer("keyring", T0 + 300), {}},
      {"report, an attempt one second before its expiry is live",
       cfg().attempt(P, "test", A1, "file", T0 + 1),
       {},
       pendingAnswer("file", T0 + 1),
       {}},
      {"report, connection of the other environment only",
       cfg().conn(C3, "prod", "file").map(P, "prod", C3),
       {},
       {.Status = "unconfigured"},
       {}},
      {"report, another project's connection",
       cfg().conn(C1, "test", "keyring").map(Q, "test", C1),
       {},
       {.Status = "unconfigured"},
       {}},
      {"set default storage: only that change, no sweep",
       cfg().attempt(Q, "test", A2, "keyring", T0 - 5),
       {.setDefaultStorage = "keyring"},
       {.Status = "default_storage_set", .DefaultStorage = "keyring"},
       cfg().attempt(Q, "test", A2, "keyring", T0 - 5).defaultStorage("keyring")},
      {"disconnect, connection and live attempt",
       cfg(withC1).attempt(P, "test", A1, "keyring", T0 + 300),
       {.disconnect = true},
       {.Status = "disconnected"},
       cfg().conn(C1, "test", "keyring").emptyProject(P)},
      {"disconnect, never configured",
       cfg(),
       {.disconnect = true},
       {.Status = "disconnected"},
       cfg().emptyProject(P)},
      {"disconnect keeps the other environment",
       cfg(withC1).conn(C3, "prod", "file").map(P, "prod", C3),
       {.disconnect = true},
       {.Status = "disconnected"},
       cfg()
           .conn(C1, "test", "keyring")
           .conn(C3, "prod", "file")
           .map(P, "prod", C3)
           .emptyProject(P)},
      {"resume, no attempt", cfg(), {.resume = true}, {.Status = "no_attempt"}, {}},
      {"resume, attempt only in the other environment",
       cfg().attempt(P, "prod", A1, "file", T0 + 300),
       {.resume = true},
       {.Status = "no_attempt"},
       {}},
      {"resume, attempt expiring this second",
       cfg().attempt(P, "test", A1, "keyring", T0),
       {.resume = true},
       {.Status = "expired"},
       cfg().emptyProject(P)},
      {"storage default without a default",
       cfg(),
       {.storage = "default"},
       {.Status = "storage_required"},
       {}},
      {"storage default without a default, live attempt",
       liveKeyring,
       {.storage = "default"},
       {.Status = "storage_required"},
       {}},
      {"storage default names the live attempt's storage",
       cfg(liveKeyring).defaultStorage("keyring"),
       {.storage = "default"},
       pendingAnswer("keyring", T0 + 300, url),
       {}},
      {"storage default names the other storage",
       cfg(liveKeyring).defaultStorage("file"),
       {.storage = "default"},
       {.Status = "confirmation_required", .Storage = "keyring"},
       {}},
      {"live keyring attempt, storage file",
       liveKeyring,
       {.storage = "file"},
       {.Status = "confirmation_required", .Storage = "keyring"},
       {}},
      {"live keyring attempt, storage file with replace",
       liveKeyring,
       {.storage = "file", .replace = true},
       {.Status = "confirmation_required", .Storage = "keyring"},
       {}},
      {"live keyring attempt, use",
       cfg(liveKeyring).conn(C1, "test", "keyring"),
       {.use = C1},
       {.Status = "confirmation_required", .Storage = "keyring"},
       {}},
      {"live attempt, same storage: answered again",
       liveKeyring,
       {.storage = "keyring"},
       pendingAnswer("keyring", T0 + 300, url),
       {}},
      {"live attempt, same storage with replace: answered again",
       cfg(withC1).attempt(P, "test", A1, "keyring", T0 + 300),
       {.storage = "keyring", .replace = true},
       pendingAnswer("keyring", T0 + 300, url),
       {}},
      {"connection, storage without replace",
       withC1,
       {.storage = "file"},
       {.Status = "confirmation_required"},
       {}},
      {"connection, use of another",
       cfg(withC1).conn(C2, "test", "file"),
       {.use = C2},
       {.Status = "confirmation_required"},
       {}},
      {"connection, use of an unknown id",
       withC1,
       {.use = ident("unknown")},
       {.Status = "confirmation_required"},
       {}},
      {"sweep: expired attempts of other pairs go, live ones and the maps of a run without a "
       "save stay",
       cfg()
           .attempt(Q, "test", A2, "keyring", T0)
           .attempt(P, "prod", A3, "file", T0 - 100)
           .attempt(Q, "prod", A4, "file", T0 + 1),
       {},
       {.Status = "unconfigured"},
       [] {
         auto c = cfg().attempt(Q, "prod", A4, "file", T0 + 1).c;
         c.Pending[P].emplace();
         return c;
       }()},
      {"sweep and the run's own expired attempt",
       cfg().attempt(P, "test", A1, "keyring", T0).attempt(Q, "test", A2, "file", T0 - 1),
       {},
       {.Status = "unconfigured"},
       cfg().emptyProject(P).emptyAttempts(Q).c},
  };
  return rows;
}

class DecisionTable : public WorkflowTest, public ::testing::WithParamInterface<decision> {};

TEST_P(DecisionTable, AnswersAndStoresAsSpecified) {
  const decision& row = GetParam();
  {
    seed(row.stored);
    const auto before = configBytes();

    EXPECT_EQ(run(row.opts), row.answer);

    if (row.after) {
      EXPECT_EQ(configBytes(), encoded(*row.after));
    } else {
      EXPECT_EQ(configBytes(), before);
    }
    // An attempt record exists exactly while the configuration names it.
    const state::config now = row.after.value_or(row.stored);
    for (const auto& [project, inner] : row.stored.Pending) {
      for (const auto& [environment, q] : *inner) {
        EXPECT_EQ(hasRecord(q.Storage, "attempts", q.ID),
                  attemptOf(now, project, environment).has_value())
            << project << " " << environment;
      }
    }
    // Connections and their tokens are never deleted; none of these rows asks the service.
    for (const auto& [id, conn] : row.stored.Connections) {
      EXPECT_TRUE(hasRecord(conn.Storage, "connections", id));
    }
    EXPECT_TRUE(bench.https.requests.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DecisionTable, ::testing::ValuesIn(decisions()), byName());

class FrameTest : public WorkflowTest {};

TEST_F(FrameTest, FirstRunOnAnEmptyHomeMakesTheDirectoryAndLockButNoConfiguration) {
  EXPECT_EQ(run({}), (workflow::output{.Status = "unconfigured"}));

  struct stat dir {
  }, lock{};
  ASSERT_EQ(::lstat(bench.stateDir.c_str(), &dir), 0);
  EXPECT_TRUE(S_ISDIR(dir.st_mode));
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(bench.state("config.lock").c_str(), &lock), 0);
  EXPECT_TRUE(S_ISREG(lock.st_mode));
  EXPECT_EQ(lock.st_mode & 0777, 0600u);
  EXPECT_EQ(lock.st_size, 0);
  EXPECT_FALSE(configBytes());
  // now is read once per run, after the configuration.
  EXPECT_EQ(bench.time.reads, 1);
}

TEST_F(FrameTest, AnotherProcessHoldingTheLockMakesTheRunBusyAndChangesNothing) {
  seed(cfg().attempt(Q, "test", A2, "file", T0 - 1));
  ASSERT_EQ(run({}).Status, "unconfigured");  // makes config.lock; sweeps Q's attempt

  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const std::string lockPath = bench.state("config.lock");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(release[1]);  // else the read below never sees the parent's end close
    ::close(ready[0]);
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 1;
    char done = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &l) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &done, 1);
    char ignored;
    (void)!::read(release[0], &ignored, 1);  // returns once the parent closes its end
    ::_exit(0);
  }
  ::close(release[0]);
  char locked = 0;
  ASSERT_EQ(::read(ready[0], &locked, 1), 1);
  ASSERT_EQ(locked, 'y');

  seed(cfg().attempt(Q, "test", A3, "file", T0 - 1));  // an attempt a free run would sweep
  const auto seeded = configBytes();
  EXPECT_EQ(run({}), (workflow::output{.Status = "busy", .Retry = 3}));
  EXPECT_EQ(run({.disconnect = true}), (workflow::output{.Status = "busy", .Retry = 3}));
  EXPECT_EQ(configBytes(), seeded);
  EXPECT_TRUE(hasRecord("file", "attempts", A3));

  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(run({}).Status, "unconfigured");
  EXPECT_FALSE(hasRecord("file", "attempts", A3));
}

TEST_F(FrameTest, AFailedCloseOfTheLockFileReplacesEvenASuccess) {
  seed(cfg().attempt(Q, "test", A2, "keyring", T0 - 1));
  bench.keyring.failNext(testing::fake_credential_store::op::read, diskFull());
  bench.files.failOn(op::close, 1, diskFull(), "config.lock");

  EXPECT_EQ(run({.setDefaultStorage = "file"}), (workflow::output{.Status = "storage_error"}));
  EXPECT_EQ(onDisk().DefaultStorage, "file");  // the save itself went through

  // A cleanup flag set before is lost with the answer.
  bench.files.failOn(op::close, 1, diskFull(), "config.lock");
  EXPECT_EQ(run({}), (workflow::output{.Status = "storage_error"}));
}

struct sweepFault {
  std::string name;
  std::string storage;
  std::function<void(testing::workbench&)> inject;
  bool entryStays;  // Q's record could not be removed, so its entry stays on disk
};

class SweepFault : public WorkflowTest, public ::testing::WithParamInterface<sweepFault> {};

TEST_P(SweepFault, TheRunGoesOnAndSaysCleanupPending) {
  const sweepFault& c = GetParam();
  checkConsistency = false;
  // Visited in key order: Q's attempt first, then R's.
  seed(cfg()
           .conn(C1, "test", "keyring")
           .map(P, "test", C1)
           .attempt(Q, "test", A2, c.storage, T0 - 1)
           .attempt(R, "prod", A3, c.storage, T0 - 1));
  c.inject(bench);

  EXPECT_EQ(
      run({}),
      (workflow::output{
          .CleanupPending = true, .Status = "configured", .Connection = C1, .Storage = "keyring"}));
  // The later expired attempt was still removed, and its save wrote all the sweep had done.
  EXPECT_FALSE(hasRecord(c.storage, "attempts", A3));
  EXPECT_FALSE(attemptOf(onDisk(), R, "prod"));
  EXPECT_EQ(attemptOf(onDisk(), Q, "test").has_value(), c.entryStays);
  EXPECT_EQ(hasRecord(c.storage, "attempts", A2), c.entryStays);

  // The next run tries again.
  EXPECT_EQ(run({}),
            (workflow::output{.Status = "configured", .Connection = C1, .Storage = "keyring"}));
  EXPECT_FALSE(attemptOf(onDisk(), Q, "test"));
  EXPECT_FALSE(hasRecord(c.storage, "attempts", A2));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SweepFault,
    ::testing::Values(
        sweepFault{"file record removal fails", "file",
                   [](auto& b) { b.files.failOn(op::removeFile, 1, diskFull(), "pending.json"); },
                   true},
        sweepFault{"keyring record removal fails", "keyring",
                   [](auto& b) {
                     b.keyring.failNext(testing::fake_credential_store::op::remove, diskFull());
                   },
                   true},
        sweepFault{"record removed, save fails", "keyring",
                   [](auto& b) { b.files.failOn(op::rename, 1, diskFull(), "config.json"); },
                   false}),
    byName());

TEST_F(FrameTest, ARemovalThatFailedButWhoseSaveFailedIsWrittenByTheNextSave) {
  checkConsistency = false;
  seed(cfg().attempt(Q, "test", A2, "file", T0 - 1));
  bench.files.failOn(op::rename, 1, diskFull(), "config.json");  // the sweep's save

  EXPECT_EQ(run({.disconnect = true}),
            (workflow::output{.CleanupPending = true, .Status = "disconnected"}));
  EXPECT_EQ(configBytes(), encoded(cfg().emptyProject(P).emptyAttempts(Q)));
}

TEST_F(FrameTest, FailingToEndTheRunsOwnAttemptReachesNoRow) {
  checkConsistency = false;
  seed(cfg()
           .conn(C1, "test", "keyring")
           .map(P, "test", C1)
           .attempt(P, "test", A1, "keyring", T0 + 300));
  const auto before = configBytes();
  bench.keyring.failNext(testing::fake_credential_store::op::remove, diskFull());

  EXPECT_EQ(run({.disconnect = true}), (workflow::output{.Status = "storage_error"}));
  EXPECT_EQ(configBytes(), before);
  EXPECT_TRUE(hasRecord("keyring", "attempts", A1));
}

TEST_F(FrameTest, AnExpiredAttemptIsAnsweredExpiredOnceThenNoAttempt) {
  seed(cfg().attempt(P, "test", A1, "file", T0 + 10));
  bench.time.advance(std::chrono::seconds(10));
  EXPECT_EQ(run({.resume = true}), (workflow::output{.Status = "expired"}));
  EXPECT_FALSE(hasRecord("file", "attempts", A1));
  EXPECT_EQ(run({.resume = true}), (workflow::output{.Status = "no_attempt"}));
}

struct frameFault {
  std::string name;
  std::function<void(const testing::workbench&)> arrange;  // on the real disk, after seeding
  std::string status;
};

class FrameFault : public WorkflowTest, public ::testing::WithParamInterface<frameFault> {};

TEST_P(FrameFault, IsAnsweredAndWritesNothing) {
  const frameFault& c = GetParam();
  seed(cfg().attempt(Q, "test", A2, "file", T0 - 1));
  c.arrange(bench);
  const auto before = configBytes();

  EXPECT_EQ(run({.disconnect = true}), (workflow::output{.Status = c.status}));
  EXPECT_EQ(run({.setDefaultStorage = "keyring"}), (workflow::output{.Status = c.status}));
  EXPECT_EQ(configBytes(), before);
  EXPECT_TRUE(hasRecord("file", "attempts", A2));
}

void writeFile(const std::string& path, std::string_view bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameFault,
    ::testing::Values(
        frameFault{"state directory open to the group",
                   [](const auto& b) { ::chmod(b.stateDir.c_str(), 0750); }, "storage_error"},
        frameFault{"lock file open to others",
                   [](const auto& b) { writeFile(b.state("config.lock"), "", 0604); },
                   "storage_error"},
        frameFault{"lock file is a link",
                   [](const auto& b) {
                     writeFile(b.state("elsewhere"), "", 0600);
                     ::symlink(b.state("elsewhere").c_str(), b.state("config.lock").c_str());
                   },
                   "storage_error"},
        frameFault{"lock path is a directory",
                   [](const auto& b) { ::mkdir(b.state("config.lock").c_str(), 0700); },
                   "storage_error"},
        frameFault{
            "configuration breaks an invariant",
            [](const auto& b) { writeFile(b.state("config.json"), R"({"projects":null})", 0600); },
            "invalid_response"},
        frameFault{"configuration not JSON",
                   [](const auto& b) { writeFile(b.state("config.json"), "", 0600); },
                   "storage_error"},
        frameFault{"configuration readable by others",
                   [](const auto& b) { ::chmod(b.state("config.json").c_str(), 0644); },
                   "storage_error"}),
    byName());

TEST_F(FrameTest, AStateDirectoryThatIsAFileIsRefused) {
  writeFile(bench.stateDir, "", 0600);
  EXPECT_EQ(run({}), (workflow::output{.Status = "storage_error"}));
}

TEST_F(FrameTest, AFailedCommitKeepsTheOldConfiguration) {
  seed(cfg().conn(C1, "test", "keyring").map(P, "test", C1));
  const auto before = configBytes();
  bench.files.failAlways(op::rename, diskFull(), "config.json");

  EXPECT_EQ(run({.setDefaultStorage = "keyring"}), (workflow::output{.Status = "storage_error"}));
  EXPECT_EQ(run({.disconnect = true}), (workflow::output{.Status = "storage_error"}));
  EXPECT_EQ(configBytes(), before);
}

}  // namespace
}  // namespace corvendale::workflow::test
