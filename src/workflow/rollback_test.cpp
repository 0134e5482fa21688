/*
 * Calls rollback directly on a token record that was written beforehand, with a given
 * configuration on disk and, in some cases, a fault armed just before the call. Each case fixes
 * the answered error and whether the record is still there afterwards.
 */
#include "workflow/rollback.h"

#include <functional>

#include "testing/fake_transport.h"
#include "testing/workflow_fixture.h"

namespace corvendale::workflow::test {
namespace {

using test::PrintTo;
using testkit::Op;

const std::string c1 = ident("C1");
const Error diskFull = Error::system(ErrorKind::other, "write: no space left on device", 28);

// rollback decides by the configuration on disk, and says which error it answers.
struct RollbackCase {
  std::string name;
  state::Config onDisk;
  std::function<void(testkit::Workbench&)> inject;
  workflow::Output answer;
  bool kept;
};

class Rollback : public WorkflowTest, public testing::WithParamInterface<RollbackCase> {};

TEST_P(Rollback, removesTheRecordOnlyWhenTheFileOnDiskDoesNotNameIt) {
  const RollbackCase& c = GetParam();
  // Some cases end with a token record that no configuration names, as when its removal fails.
  checkConsistency = false;
  seed(c.onDisk);
  const Record written = Record::token(Storage::file, c1);
  ASSERT_TRUE(written.put(bench.services, bench.stateDir, state::TokenRecord{.access = "t"}));
  // Armed after the record is written, so the put above succeeds and the fault is left for
  // rollback to meet.
  c.inject(bench);
  state::Store store(bench.services, bench.stateDir);
  // Left empty in every case: a rollback that looked at f.cfg instead of the disk would remove the
  // record in the two named cases and fail them.
  state::Config inMemory;
  // The run is for projectA on the test host, while the naming configurations use prod, so a match
  // outside the run's own pair must count too.
  const Invocation inv{.app = *service::lookup(testHost), .opts = {.project = projectA}};
  Frame f{.inv = inv,
          .stateDir = bench.stateDir,
          .services = bench.services,
          .client = bench.client,
          .store = store,
          .cfg = inMemory};

  // A named value as the save error shows whether it or another error was answered.
  EXPECT_EQ(rollback(f, written, errors::unavailable), c.answer);
  EXPECT_EQ(hasRecord(Record::token(Storage::file, c1)), c.kept);
}

// The attempt case lists c1 with keyring storage although the record is a token in a file; the id
// alone keeps it. When the removal fails, its storageError replaces the save error's unavailable
// in the answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rollback,
    testing::Values(
        RollbackCase{
            "not named: removed", Cfg(), [](auto&) {}, {.status = Status::unavailable}, false},
        RollbackCase{"named as a connection: kept",
                     Cfg().conn(c1, "prod", Storage::file),
                     [](auto&) {},
                     {.status = Status::unavailable},
                     true},
        RollbackCase{"named as another pair's attempt: kept",
                     Cfg().attempt(projectB, "prod", c1, Storage::keyring, t0),
                     [](auto&) {},
                     {.status = Status::unavailable},
                     true},
        RollbackCase{"re-read fails: kept",
                     Cfg(),
                     [](auto& b) { b.files.failOn(Op::readSecure, 1, diskFull, "config.json"); },
                     {.status = Status::storageError},
                     true},
        RollbackCase{"re-read finds an invalid file: kept",
                     Cfg(),
                     [](auto& b) {
                       // Well-formed JSON but not a valid configuration, which is answered
                       // differently from a failed read.
                       ASSERT_TRUE(state::atomicWrite(b.files, b.rng, b.state("config.json"),
                                                      R"({"projects":null})"));
                     },
                     {.status = Status::invalidResponse},
                     true},
        RollbackCase{"removal fails: left for a later run",
                     Cfg(),
                     [](auto& b) { b.files.failOn(Op::removeFile, 1, diskFull, "oauth.json"); },
                     {.cleanupPending = true, .status = Status::storageError},
                     true}),
    ByName());

}  // namespace
}  // namespace corvendale::workflow::test
