/*
 * Drives whole runs against seeded state, a settable clock and storage that can be told to fail,
 * then compares the answer and what is left on disk. A table covers the plain decisions, with
 * config.json compared byte for byte and each seeded attempt record looked up. The other suites
 * follow one run or several in a row: a lock held or lost, a sweep whose save or removal fails,
 * refused state files, leftovers of earlier runs. Where a test arms an error, it seeds first, so
 * that the error meets the run. Times are offsets from t0, the clock's start.
 */
#include <filesystem>
#include <functional>

#include "testing/disk.h"
#include "testing/lock_holder.h"
#include "testing/workflow_fixture.h"

namespace corvendale::workflow::test {
namespace {

using test::PrintTo;
using testkit::Op;

const std::string c1 = ident("C1");  // test, keyring
const std::string c2 = ident("C2");  // test, file
const std::string c3 = ident("C3");  // prod, file
const std::string a1 = ident("A1");
const std::string a2 = ident("A2");
const std::string a3 = ident("A3");
const std::string a4 = ident("A4");
// One error serves for disk and keyring alike, because the tests look at how the run answers a
// failing operation and not at the error's text.
Error diskFull() {
  return Error::system(ErrorKind::other, "write: no space left on device", 28);
}

// The 3 is written out instead of taken from pacedRetry, so a change of that constant shows up
// here. The URL stays empty for a report, which gives only the storage and expiry of a live
// attempt; rows that ask for the attempt's own storage again pass the link.
workflow::Output pendingAnswer(Storage storage, std::int64_t expires, std::string url = {}) {
  return {.status = Status::pending,
          .storage = storage,
          .url = std::move(url),
          .expires = expires,
          .retry = 3};
}

// One row: the state before the run, its options, the whole expected answer and the state
// afterwards. The answer is compared as a whole, so a field the row leaves out must keep its
// default, cleanupPending included.
struct Decision {
  std::string name;
  state::Config stored;
  workflow::Options opts;
  workflow::Output answer;
  std::optional<state::Config> after;  // nullopt: config.json stays as it was, byte for byte
};

// Rows sit on both sides of each boundary: an expiry of t0 + 1 is live, one of t0 is already
// expired. Where a request conflicts with a live attempt or an existing connection, the row
// expects confirmationRequired and an untouched configuration.
std::vector<Decision> decisions() {
  // A shared starting point; rows that need more write Cfg(withC1) and extend the copy.
  const Cfg withC1 = Cfg().conn(c1, "test", Storage::keyring).map(projectA, "test", c1);
  // Its storage is what the later rows are measured against: asking for "keyring" repeats this
  // attempt's answer, asking for "file" needs confirmation, even with replace.
  const Cfg liveKeyring = Cfg().attempt(projectA, "test", a1, Storage::keyring, t0 + 300);
  const std::string url = linkOf(attemptFor(a1));
  const std::vector<Decision> rows = {
      {"report, nothing stored", Cfg(), {}, {.status = Status::unconfigured}, {}},
      {"report, default storage set",
       Cfg().defaultStorage(Storage::keyring),
       {},
       {.status = Status::unconfigured, .defaultStorage = Storage::keyring},
       {}},
      {"report, connection",
       withC1,
       {},
       {.status = Status::configured, .connection = c1, .storage = Storage::keyring},
       {}},
      {"report, connection and a live attempt",
       Cfg(withC1).attempt(projectA, "test", a1, Storage::file, t0 + 300),
       {},
       {.status = Status::configured,
        .connection = c1,
        .storage = Storage::keyring,
        .expires = t0 + 300},
       {}},
      {"report, live attempt only", liveKeyring, {}, pendingAnswer(Storage::keyring, t0 + 300), {}},
      {"report, an attempt one second before its expiry is live",
       Cfg().attempt(projectA, "test", a1, Storage::file, t0 + 1),
       {},
       pendingAnswer(Storage::file, t0 + 1),
       {}},
      {"report, connection of the other environment only",
       Cfg().conn(c3, "prod", Storage::file).map(projectA, "prod", c3),
       {},
       {.status = Status::unconfigured},
       {}},
      {"report, another project's connection",
       Cfg().conn(c1, "test", Storage::keyring).map(projectB, "test", c1),
       {},
       {.status = Status::unconfigured},
       {}},
      {"set default storage: only that change, no sweep",
       Cfg().attempt(projectB, "test", a2, Storage::keyring, t0 - 5),
       {.setDefaultStorage = "keyring"},
       {.status = Status::defaultStorageSet, .defaultStorage = Storage::keyring},
       Cfg()
           .attempt(projectB, "test", a2, Storage::keyring, t0 - 5)
           .defaultStorage(Storage::keyring)},
      {"disconnect, connection and live attempt",
       Cfg(withC1).attempt(projectA, "test", a1, Storage::keyring, t0 + 300),
       {.disconnect = true},
       {.status = Status::disconnected},
       Cfg().conn(c1, "test", Storage::keyring).emptyProject(projectA)},
      {"disconnect, never configured",
       Cfg(),
       {.disconnect = true},
       {.status = Status::disconnected},
       Cfg().emptyProject(projectA)},
      {"disconnect keeps the other environment",
       Cfg(withC1).conn(c3, "prod", Storage::file).map(projectA, "prod", c3),
       {.disconnect = true},
       {.status = Status::disconnected},
       Cfg()
           .conn(c1, "test", Storage::keyring)
           .conn(c3, "prod", Storage::file)
           .map(projectA, "prod", c3)
           .emptyProject(projectA)},
      {"resume, no attempt", Cfg(), {.resume = true}, {.status = Status::noAttempt}, {}},
      {"resume, attempt only in the other environment",
       Cfg().attempt(projectA, "prod", a1, Storage::file, t0 + 300),
       {.resume = true},
       {.status = Status::noAttempt},
       {}},
      {"resume, attempt expiring this second",
       Cfg().attempt(projectA, "test", a1, Storage::keyring, t0),
       {.resume = true},
       {.status = Status::expired},
       Cfg().emptyProject(projectA)},
      {"storage default without a default",
       Cfg(),
       {.storage = "default"},
       {.status = Status::storageRequired},
       {}},
      {"storage default without a default, live attempt",
       liveKeyring,
       {.storage = "default"},
       {.status = Status::storageRequired},
       {}},
      {"storage default names the live attempt's storage",
       Cfg(liveKeyring).defaultStorage(Storage::keyring),
       {.storage = "default"},
       pendingAnswer(Storage::keyring, t0 + 300, url),
       {}},
      {"storage default names the other storage",
       Cfg(liveKeyring).defaultStorage(Storage::file),
       {.storage = "default"},
       {.status = Status::confirmationRequired, .storage = Storage::keyring},
       {}},
      {"live keyring attempt, storage file",
       liveKeyring,
       {.storage = "file"},
       {.status = Status::confirmationRequired, .storage = Storage::keyring},
       {}},
      {"live keyring attempt, storage file with replace",
       liveKeyring,
       {.storage = "file", .replace = true},
       {.status = Status::confirmationRequired, .storage = Storage::keyring},
       {}},
      {"live keyring attempt, use",
       Cfg(liveKeyring).conn(c1, "test", Storage::keyring),
       {.use = c1},
       {.status = Status::confirmationRequired, .storage = Storage::keyring},
       {}},
      {"live attempt, same storage: answered again",
       liveKeyring,
       {.storage = "keyring"},
       pendingAnswer(Storage::keyring, t0 + 300, url),
       {}},
      {"live attempt, same storage with replace: answered again",
       Cfg(withC1).attempt(projectA, "test", a1, Storage::keyring, t0 + 300),
       {.storage = "keyring", .replace = true},
       pendingAnswer(Storage::keyring, t0 + 300, url),
       {}},
      {"connection, storage without replace",
       withC1,
       {.storage = "file"},
       {.status = Status::confirmationRequired},
       {}},
      {"connection, use of another",
       Cfg(withC1).conn(c2, "test", Storage::file),
       {.use = c2},
       {.status = Status::confirmationRequired},
       {}},
      {"connection, use of an unknown id",
       withC1,
       {.use = ident("unknown")},
       {.status = Status::confirmationRequired},
       {}},
      {"sweep: expired attempts of other pairs go, live ones and the maps of a run without a "
       "save stay",
       Cfg()
           .attempt(projectB, "test", a2, Storage::keyring, t0)
           .attempt(projectA, "prod", a3, Storage::file, t0 - 100)
           .attempt(projectB, "prod", a4, Storage::file, t0 + 1),
       {},
       {.status = Status::unconfigured},
       [] {
         // Of the three seeded attempts, those expiring at t0 and t0 - 100 go and the one at t0 +
         // 1 stays. clearAttempt erases only the inner entry, so projectA, whose single attempt is
         // gone, keeps an empty map. The expected bytes have to contain that map too.
         auto c = Cfg().attempt(projectB, "prod", a4, Storage::file, t0 + 1).c;
         c.pending.ensure(projectA);
         return c;
       }()},
      {"sweep and the run's own expired attempt",
       Cfg()
           .attempt(projectA, "test", a1, Storage::keyring, t0)
           .attempt(projectB, "test", a2, Storage::file, t0 - 1),
       {},
       {.status = Status::unconfigured},
       Cfg().emptyProject(projectA).emptyAttempts(projectB).c},
  };
  return rows;
}

class DecisionTable : public WorkflowTest, public testing::WithParamInterface<Decision> {};

// Besides the answer, this checks that configuration and attempt records agree after the run, and
// that no connection's token was removed, even by a disconnect.
TEST_P(DecisionTable, answersAndStoresAsSpecified) {
  const Decision& row = GetParam();
  {
    seed(row.stored);
    // Read after seeding, so a row without an expected state compares with exactly what the run
    // found.
    const auto before = configBytes();

    EXPECT_EQ(run(row.opts), row.answer);

    if (row.after) {
      // Comparing encoded bytes, not selected entries, also catches a stray or missing empty map.
      EXPECT_EQ(configBytes(), encoded(*row.after));
    } else {
      EXPECT_EQ(configBytes(), before);
    }
    // An attempt record exists exactly while the configuration names it.
    const state::Config now = row.after.value_or(row.stored);
    // Walks the attempts seeded before the run and asks for the record exactly where the entry
    // survived. In the sweep row a2 and a3 must have lost both, while a4 must still have both. A
    // record newly written by the run would not be seen here.
    row.stored.pending.forEach(
        [&](std::string_view project, std::string_view environment, const state::Pending& q) {
          EXPECT_EQ(hasRecord(q.record()), now.pending.find(project, environment).has_value())
              << project << " " << environment;
        });
    // Connections and their tokens are never deleted; none of these rows asks the service.
    for (const auto& [id, conn] : row.stored.connections) {
      EXPECT_TRUE(hasRecord(Record::token(conn.storage, id)));
    }
    EXPECT_TRUE(bench.https.requests.empty());
  }
}

// The generator turns each row into a test of its own, so one failing row does not hide the
// others.
INSTANTIATE_TEST_SUITE_P(Rows, DecisionTable, testing::ValuesIn(decisions()), ByName());

class FrameTest : public WorkflowTest {};

// A report has nothing to save, so it must not create config.json. The directory and the lock file
// are needed before the configuration can even be read, and so they do appear.
TEST_F(FrameTest, firstRunOnAnEmptyHomeMakesTheDirectoryAndLockButNoConfiguration) {
  EXPECT_EQ(run({}), (workflow::Output{.status = Status::unconfigured}));

  EXPECT_TRUE(testkit::disk::exactlyOwnerOnly(bench.stateDir));
  EXPECT_TRUE(testkit::disk::exactlyOwnerOnly(bench.state("config.lock")));
  EXPECT_TRUE(std::filesystem::is_regular_file(bench.state("config.lock")));
  // The lock is taken on the file itself; nothing is ever written into it.
  EXPECT_EQ(std::filesystem::file_size(bench.state("config.lock")), 0u);
  EXPECT_FALSE(configBytes());
  // now is read once per run, after the configuration.
  EXPECT_EQ(bench.time.reads, 1);
}

// A refused lock ends the run before the configuration is read, so neither the sweep nor the
// disconnect may happen.
TEST_F(FrameTest, anotherProcessHoldingTheLockMakesTheRunBusyAndChangesNothing) {
  seed(Cfg().attempt(projectB, "test", a2, Storage::file, t0 - 1));
  ASSERT_EQ(run({}).status, Status::unconfigured);  // makes config.lock; sweeps Q's attempt

  // Keeps config.lock locked until release(), so every run in between has to answer busy.
  testkit::LockHolder holder(bench.state("config.lock"));
  ASSERT_TRUE(holder.locked());

  seed(Cfg().attempt(projectB, "test", a3, Storage::file,
                     t0 - 1));  // an attempt a free run would sweep
  // The seeding goes around the lock, which is why the state can be changed while the holder has
  // it. These bytes must survive both refused runs.
  const auto seeded = configBytes();
  EXPECT_EQ(run({}), (workflow::Output{.status = Status::busy, .retry = 3}));
  EXPECT_EQ(run({.disconnect = true}), (workflow::Output{.status = Status::busy, .retry = 3}));
  EXPECT_EQ(configBytes(), seeded);
  EXPECT_TRUE(hasRecord(Record::attempt(Storage::file, a3)));

  holder.release();
  // The same expired attempt goes as soon as the lock is free, which shows that the lock alone had
  // kept it.
  EXPECT_EQ(run({}).status, Status::unconfigured);
  EXPECT_FALSE(hasRecord(Record::attempt(Storage::file, a3)));
}

// connect closes the lock file after the answer is complete and returns the error of the close in
// its place. The caller then sees a storage error although the change is on disk.
TEST_F(FrameTest, aFailedCloseOfTheLockFileReplacesEvenASuccess) {
  seed(Cfg().attempt(projectB, "test", a2, Storage::keyring, t0 - 1));
  bench.keyring.failNext(testkit::FakeCredentialStore::Op::read, diskFull());
  // Counts for one close only, so it is armed again before the second run.
  bench.files.failOn(Op::close, 1, diskFull(), "config.lock");

  EXPECT_EQ(run({.setDefaultStorage = "file"}), (workflow::Output{.status = Status::storageError}));
  EXPECT_EQ(onDisk().defaultStorage, Storage::file);  // the save itself went through

  // A cleanup flag set before is lost with the answer.
  bench.files.failOn(Op::close, 1, diskFull(), "config.lock");
  EXPECT_EQ(run({}), (workflow::Output{.status = Status::storageError}));
}

// An error met while sweeping projectB's attempt, and what may remain of that attempt afterwards.
// The two flags tell apart the two steps of clearAttempt, the save and then the removal.
struct SweepFaultCase {
  std::string name;
  Storage storage;
  // Called after the state is seeded and just before the run.
  std::function<void(testkit::Workbench&)> inject;
  bool entryStays;   // Q's end could not be saved, so its entry stays on disk
  bool recordStays;  // Q's record is still there: kept with its entry, or left for a later run
};

// Each case seeds two expired attempts, and the error hits only the first, so the second shows
// whether the sweep carries on.
class SweepFault : public WorkflowTest, public testing::WithParamInterface<SweepFaultCase> {};

TEST_P(SweepFault, theRunGoesOnAndSaysCleanupPending) {
  const SweepFaultCase& c = GetParam();
  // Visited in key order: Q's attempt first, then R's.
  seed(Cfg()
           .conn(c1, "test", Storage::keyring)
           .map(projectA, "test", c1)
           .attempt(projectB, "test", a2, c.storage, t0 - 1)
           .attempt(projectC, "prod", a3, c.storage, t0 - 1));
  // Arming the error any earlier could let the seeding use it up.
  c.inject(bench);

  // The report itself is unaffected: projectA's connection is answered as usual, with only the
  // cleanup flag added.
  EXPECT_EQ(run({}), (workflow::Output{.cleanupPending = true,
                                       .status = Status::configured,
                                       .connection = c1,
                                       .storage = Storage::keyring}));
  // The later expired attempt was still removed, and its save wrote all the sweep had done.
  EXPECT_FALSE(hasRecord(Record::attempt(c.storage, a3)));
  // When the first save failed, clearAttempt put projectB's entry back in memory. The save for
  // projectC then wrote the whole configuration, with that entry in it and projectC's gone.
  EXPECT_FALSE(attemptOf(onDisk(), projectC, "prod"));
  EXPECT_EQ(attemptOf(onDisk(), projectB, "test").has_value(), c.entryStays);
  EXPECT_EQ(hasRecord(Record::attempt(c.storage, a2)), c.recordStays);

  // The next run that saves ends what is left: the entry by its sweep, the record as a leftover.
  EXPECT_EQ(run({.project = projectC, .disconnect = true}),
            (workflow::Output{.status = Status::disconnected}));
  // Both checks hold for every case: an entry that stayed is swept again, and a record without an
  // entry is found as a leftover after the save.
  EXPECT_FALSE(attemptOf(onDisk(), projectB, "test"));
  EXPECT_FALSE(hasRecord(Record::attempt(c.storage, a2)));
}

// clearAttempt saves before it removes. A failing removal therefore comes after the entry has gone
// from disk and leaves only the record (false, true). A failing rename of config.json returns
// before the removal is tried, so entry and record both stay (true, true).
INSTANTIATE_TEST_SUITE_P(
    Cases, SweepFault,
    testing::Values(SweepFaultCase{"file record removal fails", Storage::file,
                                   [](auto& b) {
                                     // With file storage the attempt's record is a pending.json,
                                     // so this hits the removal and leaves the save alone.
                                     b.files.failOn(Op::removeFile, 1, diskFull(), "pending.json");
                                   },
                                   false, true},
                    SweepFaultCase{"keyring record removal fails", Storage::keyring,
                                   [](auto& b) {
                                     // The keyring counterpart: the next remove call fails, and
                                     // the one for projectC's attempt succeeds.
                                     b.keyring.failNext(testkit::FakeCredentialStore::Op::remove,
                                                        diskFull());
                                   },
                                   false, true},
                    SweepFaultCase{
                        "save fails, record kept", Storage::keyring,
                        [](auto& b) { b.files.failOn(Op::rename, 1, diskFull(), "config.json"); },
                        true, true}),
    ByName());

// A Secret Service that answers every call, only slowly (3 s a call, 10 s for a run's calls in
// all): 60 expired keyring attempts of other projects. The sweep asks while the keyring's time
// lasts and then stops: the rest stay filed for later runs, so the run neither asks the store
// again nor saves twice more for each of them, and a later run goes on where it stopped.
TEST_F(FrameTest, aSweepStopsWhenTheKeyringsTimeIsSpentAndLaterRunsGoOn) {
  // The ids are kept beside the configuration, because a record whose entry is already gone can be
  // looked up only by its id.
  Cfg stored;
  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i) {
    ids.push_back(ident("expired " + std::to_string(i)));
    stored.attempt("/home/dev/other-" + std::to_string(i), "test", ids.back(), Storage::keyring,
                   t0 - 1);
  }
  seed(stored);
  // Calls end after 3, 6 and 9 seconds; a fourth would need 12, more than the 10 a run has.
  bench.keyring.slow({.call = std::chrono::seconds(3), .run = std::chrono::seconds(10)});
  // Entries still named by config.json, counted across all projects.
  auto filed = [&] {
    std::size_t n = 0;
    onDisk().pending.forEach([&](auto, auto, const state::Pending&) { ++n; });
    return n;
  };
  // Records still in the keyring. This count can stay above zero after filed() reaches it, because
  // an entry is saved as gone before its record is removed.
  auto kept = [&] {
    std::size_t n = 0;
    for (const auto& id : ids) n += hasRecord(Record::attempt(Storage::keyring, id)) ? 1 : 0;
    return n;
  };

  std::size_t left = 60;
  // Goes on until no entry is left, whatever records remain.
  for (int runs = 1; left > 0; ++runs) {
    // Thirty runs for 60 entries ask for two entries a run on average. The assertion is also what
    // ends the loop when the sweep makes no progress, as the expectations below do not stop it.
    ASSERT_LE(runs, 30) << "the later runs do not go on with the rest";
    // Gives the fake keyring a fresh 10 seconds, as a new process would have.
    bench.keyring.newRun();
    // The list of calls grows over all runs, so the calls of one run are a difference.
    const std::size_t asked = bench.keyring.calls.size();
    const workflow::Output answer = run({});
    EXPECT_EQ(answer.status, Status::unconfigured) << "run " << runs;
    // The flag has to be exact in both directions: set while an entry or a record remains, and
    // clear in the run that removes the last of them.
    EXPECT_EQ(answer.cleanupPending, filed() > 0 || kept() > 0) << "run " << runs;
    // Three removals within the 10 s, the fourth gets no answer, nothing more is asked.
    EXPECT_LE(bench.keyring.calls.size() - asked, 4u) << "run " << runs;
    // Catches a sweep that spends its time on the same attempts in every run.
    EXPECT_LT(filed(), left) << "run " << runs << " went on with none of the rest";
    left = filed();
  }
  // The records of the attempts that got no answer went as leftovers of the later runs.
  for (int runs = 0; kept() > 0 && runs < 10; ++runs) {
    // With no entries left a report would save nothing, and leftovers are removed only after a
    // save. A disconnect always saves, so each of these runs gets on with them. Ten runs are the
    // limit, and the check below fails if records remain.
    bench.keyring.newRun();
    (void)run({.disconnect = true});
  }
  EXPECT_EQ(kept(), 0u);
}

// An attempt whose end could not be saved stays filed, in memory as on disk, with its record:
// a later save of the same run does not drop the entry of a record that is still there.
TEST_F(FrameTest, anAttemptWhoseEndCouldNotBeSavedStaysFiledWithItsRecord) {
  // The attempt belongs to another project, so only the sweep touches it and the disconnect has no
  // reason to drop its entry.
  seed(Cfg().attempt(projectB, "test", a2, Storage::file, t0 - 1));
  // Only the first rename fails; the second, made by the disconnect's own save, goes through.
  bench.files.failOn(Op::rename, 1, diskFull(), "config.json");  // the sweep's save

  EXPECT_EQ(run({.disconnect = true}),
            (workflow::Output{.cleanupPending = true, .status = Status::disconnected}));
  // The entry is in the saved file because clearAttempt put it back after its failed save. Without
  // that step the disconnect would have written a configuration that no longer names a2, with the
  // record still there.
  EXPECT_EQ(configBytes(), encoded(Cfg().emptyProject(projectA).attempt(projectB, "test", a2,
                                                                        Storage::file, t0 - 1)));
  EXPECT_TRUE(hasRecord(Record::attempt(Storage::file, a2)));
}

// Ending the run's own live attempt saves its end first; a record that will not go then is left
// for a later run, and the run goes on.
TEST_F(FrameTest, anOwnAttemptWhoseRecordWillNotGoIsLeftForALaterRun) {
  // The attempt is live until t0 + 300, so the sweep passes over it and the disconnect is what
  // ends it.
  seed(Cfg()
           .conn(c1, "test", Storage::keyring)
           .map(projectA, "test", c1)
           .attempt(projectA, "test", a1, Storage::keyring, t0 + 300));
  bench.keyring.failNext(testkit::FakeCredentialStore::Op::remove, diskFull());

  EXPECT_EQ(run({.disconnect = true}),
            (workflow::Output{.cleanupPending = true, .status = Status::disconnected}));
  // The connection c1 itself stays; the disconnect takes away only the project's link to it and
  // the attempt.
  EXPECT_EQ(configBytes(),
            encoded(Cfg().conn(c1, "test", Storage::keyring).emptyProject(projectA)));
  EXPECT_TRUE(hasRecord(Record::attempt(Storage::keyring, a1)));

  // Leftovers belong to no project once their entry is gone, so a saving run for projectB clears
  // the one projectA left. No flag is expected, as the armed error was used up.
  EXPECT_EQ(run({.project = projectB, .disconnect = true}),
            (workflow::Output{.status = Status::disconnected}));
  EXPECT_FALSE(hasRecord(Record::attempt(Storage::keyring, a1)));
}

// Moving the clock by 10 seconds brings it exactly to the expiry, which already counts as expired.
// Ending the attempt removes its entry and record, so the second resume finds nothing to tell it
// that there ever was one.
TEST_F(FrameTest, anExpiredAttemptIsAnsweredExpiredOnceThenNoAttempt) {
  seed(Cfg().attempt(projectA, "test", a1, Storage::file, t0 + 10));
  bench.time.advance(std::chrono::seconds(10));
  EXPECT_EQ(run({.resume = true}), (workflow::Output{.status = Status::expired}));
  EXPECT_FALSE(hasRecord(Record::attempt(Storage::file, a1)));
  EXPECT_EQ(run({.resume = true}), (workflow::Output{.status = Status::noAttempt}));
}

// A state directory, lock file or configuration that the run must refuse, and the status it
// answers with.
struct FrameFaultCase {
  std::string name;
  // On the real disk, after seeding; false when the system cannot show this fault.
  std::function<bool(const testkit::Workbench&)> arrange;
  Status status;
};

// These cases change real files and permissions instead of arming errors in the fakes.
class FrameFault : public WorkflowTest, public testing::WithParamInterface<FrameFaultCase> {};

// Both runs would save if they got that far, and the first would also sweep. The expired attempt
// that is still there shows that the refusal came before any decision.
TEST_P(FrameFault, isAnsweredAndWritesNothing) {
  const FrameFaultCase& c = GetParam();
  seed(Cfg().attempt(projectB, "test", a2, Storage::file, t0 - 1));
  if (!c.arrange(bench)) GTEST_SKIP() << "this system cannot show it";
  // A fatal failure inside a helper returns only from that helper, so it has to be checked here to
  // stop the test.
  ASSERT_FALSE(HasFatalFailure());
  // Taken after the arrangement, because several cases rewrite config.json themselves.
  const auto before = configBytes();

  EXPECT_EQ(run({.disconnect = true}), (workflow::Output{.status = c.status}));
  EXPECT_EQ(run({.setDefaultStorage = "keyring"}), (workflow::Output{.status = c.status}));
  EXPECT_EQ(configBytes(), before);
  EXPECT_TRUE(hasRecord(Record::attempt(Storage::file, a2)));
}

// A step of an arrangement that the system always allows.
template <class F>
auto always(F step) {
  // The step is captured by value, since the returned function outlives this call.
  return [step](const testkit::Workbench& b) {
    step(b);
    return true;
  };
}

// The cases follow the order in which a run meets these things: directory, lock file,
// configuration. Apart from its one defect each arrangement is in order, so the status can be put
// down to that defect.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameFault,
    testing::Values(FrameFaultCase{"state directory open to the group",
                                   [](const auto& b) {
                                     // The result is passed on, so a system without such
                                     // permissions skips the case.
                                     return testkit::disk::openToGroup(b.stateDir);
                                   },
                                   Status::storageError},
                    FrameFaultCase{"lock file open to others", always([](const auto& b) {
                                     // No run has made the lock file yet, so it is created
                                     // correctly first and then opened up.
                                     testkit::disk::writeOwnerOnly(b.state("config.lock"), "");
                                     testkit::disk::openToOthers(b.state("config.lock"));
                                   }),
                                   Status::storageError},
                    FrameFaultCase{"lock file is a link",
                                   [](const auto& b) {
                                     // The link's target is a proper owner-only file, which leaves
                                     // the link as the only reason to refuse.
                                     testkit::disk::writeOwnerOnly(b.state("elsewhere"), "");
                                     return testkit::disk::linkToFile(b.state("config.lock"),
                                                                      b.state("elsewhere"));
                                   },
                                   Status::storageError},
                    FrameFaultCase{"lock path is a directory", always([](const auto& b) {
                                     testkit::disk::makeDirectory(b.state("config.lock"));
                                   }),
                                   Status::storageError},
                    FrameFaultCase{"configuration breaks an invariant", always([](const auto& b) {
                                     // This is valid JSON of the wrong shape, and it gets another
                                     // status than the next case, where the empty file does not
                                     // parse at all.
                                     testkit::disk::writeOwnerOnly(b.state("config.json"),
                                                                   R"({"projects":null})");
                                   }),
                                   Status::invalidResponse},
                    FrameFaultCase{"configuration not JSON", always([](const auto& b) {
                                     testkit::disk::writeOwnerOnly(b.state("config.json"), "");
                                   }),
                                   Status::storageError},
                    FrameFaultCase{"configuration readable by others", always([](const auto& b) {
                                     // The content is still the valid seeded configuration; only
                                     // the permissions are wrong.
                                     testkit::disk::openToOthers(b.state("config.json"));
                                   }),
                                   Status::storageError},
                    // Sparse where the file system can: reading it would take the memory.
                    FrameFaultCase{"configuration larger than its bound", always([](const auto& b) {
                                     // One byte over the limit, the smallest size that must be
                                     // refused.
                                     std::filesystem::resize_file(b.state("config.json"),
                                                                  state::configLimit + 1);
                                   }),
                                   Status::storageError}),
    ByName());

// The file is owner-only, so its being no directory is what counts.
TEST_F(FrameTest, aStateDirectoryThatIsAFileIsRefused) {
  testkit::disk::writeOwnerOnly(bench.stateDir, "");
  EXPECT_EQ(run({}), (workflow::Output{.status = Status::storageError}));
}

// The new content reaches config.json by a rename, so when the rename fails the old file is still
// whole.
TEST_F(FrameTest, aFailedCommitKeepsTheOldConfiguration) {
  seed(Cfg().conn(c1, "test", Storage::keyring).map(projectA, "test", c1));
  const auto before = configBytes();
  // Fails for both runs below, unlike failOn, which would let the second one through.
  bench.files.failAlways(Op::rename, diskFull(), "config.json");

  EXPECT_EQ(run({.setDefaultStorage = "keyring"}),
            (workflow::Output{.status = Status::storageError}));
  EXPECT_EQ(run({.disconnect = true}), (workflow::Output{.status = Status::storageError}));
  EXPECT_EQ(configBytes(), before);
}

// The run's own expired attempt whose record cannot be removed (a credential store out of
// reach) is ended all the same: its end is saved, its record is left for a later run, and the
// run goes on with "cleanup_pending", a new start included (the record is no longer lost track
// of). The next run that saves removes the record.
struct KeptAttemptCase {
  // The ways a run can go on after its own attempt has expired, and the status each must still
  // reach.
  std::string name;
  Options opts;
  Status status;
};

class KeptAttempt : public WorkflowTest, public testing::WithParamInterface<KeptAttemptCase> {};

// The options "use" of c2 need an existing connection, which projectB holds here. Constants in one
// source file are initialised in order, so this one has to stay below c2 and a1.
const Cfg expiredOwn = Cfg()
                           .conn(c2, "test", Storage::file)
                           .map(projectB, "test", c2)
                           .attempt(projectA, "test", a1, Storage::keyring, t0 - 1);

TEST_P(KeptAttempt, theRunGoesOnWithoutItAndALaterRunRemovesIt) {
  const KeptAttemptCase& c = GetParam();
  seed(expiredOwn);
  // Hits the sweep's removal of a1, the first one the run asks for; later keyring calls work
  // again.
  bench.keyring.failNext(testkit::FakeCredentialStore::Op::remove, diskFull());
  // Only a run that uses a connection or starts an attempt talks to the service, so replies are
  // prepared for those cases alone.
  if (!c.opts.use.empty()) serveAccount("qo-1");
  if (!c.opts.storage.empty()) serveStart(ident("S9"), t0 + 600);

  const Output answer = run(c.opts);
  EXPECT_EQ(answer.status, c.status);
  EXPECT_TRUE(answer.cleanupPending);
  const auto ended = attemptOf(onDisk(), projectA, "test");
  // A start files a new attempt under the same project and environment, so an entry may exist, but
  // not with the old id.
  EXPECT_TRUE(!ended || ended->id != a1) << "the expired attempt is still filed";
  EXPECT_TRUE(hasRecord(Record::attempt(Storage::keyring, a1)));

  // With the credential store back, the next run that saves removes its record.
  EXPECT_FALSE(run({.project = projectC, .disconnect = true}).cleanupPending);
  EXPECT_FALSE(hasRecord(Record::attempt(Storage::keyring, a1)));
}

// The last two cases differ in whether the new attempt uses the same keyring as the record that
// would not go.
INSTANTIATE_TEST_SUITE_P(
    Rows, KeptAttempt,
    testing::Values(
        KeptAttemptCase{"report", {}, Status::unconfigured},
        KeptAttemptCase{"resume", {.resume = true}, Status::expired},
        KeptAttemptCase{"disconnect", {.disconnect = true}, Status::disconnected},
        KeptAttemptCase{"use", {.use = c2, .replace = true}, Status::connected},
        KeptAttemptCase{
            "start in another storage", {.storage = "file", .replace = true}, Status::pending},
        KeptAttemptCase{"start in the same storage", {.storage = "keyring"}, Status::pending}),
    ByName());

// The guarded store refuses each save once the lock file is gone, and the failed save must not
// show as a storage error. Busy is answered both when the lock is refused and when it is found
// lost at the end, so the caller simply tries again.
TEST_F(FrameTest, aLockFileThatWentWhileTheRunHeldItStopsEverySaveAndAnswersBusy) {
  checkConsistency = false;
  seed(Cfg()
           .conn(c1, "test", Storage::keyring)
           .map(projectA, "test", c1)
           .attempt(projectB, "test", a2, Storage::file, t0 - 1));
  const auto before = configBytes();
  const auto gone = Error::system(ErrorKind::other, "config.lock: deleted");
  // The check that the lock file is still in its place fails each time, for both runs.
  bench.files.failAlways(Op::inPlace, gone, "config.lock");

  EXPECT_EQ(run({.disconnect = true}), (Output{.status = Status::busy, .retry = 3}));
  EXPECT_EQ(run({.setDefaultStorage = "file"}), (Output{.status = Status::busy, .retry = 3}));
  EXPECT_EQ(configBytes(), before);
}

// What killed writers leave: a temporary beside config.json, and in record directories that no
// entry names; one in a named directory cannot come from an interrupted write.
TEST_F(FrameTest, aSavingRunRemovesTheTemporariesOfInterruptedWritesAReportNone) {
  seed(Cfg()
           .conn(c1, "test", Storage::file)
           .map(projectA, "test", c1)
           .attempt(projectB, "test", a2, Storage::file, t0 + 300));
  // These two directories carry ids that the configuration does not name, as a writer killed
  // before its save would leave them.
  const std::string unnamedAttempt = bench.state("attempts/" + ident("A9"));
  const std::string unnamedConnection = bench.state("connections/" + ident("C9"));
  testkit::disk::makeDirectory(unnamedAttempt);
  testkit::disk::makeDirectory(unnamedConnection);
  // The leading dot appended, not added: g++ 12 at -O3 reports a false overlap for "." + temporary.
  const std::vector<std::string> stale = {bench.state(std::string(".").append(ident("T1"))),
                                          unnamedAttempt + "/." + ident("T2"),
                                          unnamedConnection + "/." + ident("T3")};
  // Each of these differs from a leftover in one point: its directory is named by the
  // configuration, its name after the dot is no identifier, or it is a record file without a dot.
  const std::vector<std::string> kept = {
      bench.state("connections/" + c1 + "/." + ident("T4")),  // named: not a leftover
      bench.state(".notatemporary"), unnamedConnection + "/oauth.json"};
  for (const auto& p : stale) testkit::disk::writeOwnerOnly(p, "secret");
  for (const auto& p : kept) testkit::disk::writeOwnerOnly(p, "{}");
  auto present = [](const std::string& p) { return std::filesystem::exists(p); };

  // Nothing has expired here, so the report does not save and must leave even the stale files
  // alone.
  ASSERT_EQ(run({}).status, Status::configured);
  for (const auto& p : stale) EXPECT_TRUE(present(p)) << "a report removed " << p;

  // projectC has nothing stored, so its disconnect saves without changing which records the
  // configuration names; c1 and a2 are still in use.
  ASSERT_EQ(run({.project = projectC, .disconnect = true}).status, Status::disconnected);
  for (const auto& p : stale) EXPECT_FALSE(present(p)) << p << " stayed";
  for (const auto& p : kept) EXPECT_TRUE(present(p)) << p << " was removed";
}

}  // namespace
}  // namespace corvendale::workflow::test
