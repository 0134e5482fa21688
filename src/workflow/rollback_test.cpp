#include "workflow/rollback.h"

#include <functional>

#include "testing/fake_transport.h"
#include "workflow/test_fixture.h"

namespace corvendale::workflow::test {
namespace {

using test::PrintTo;
using testing::op;

const std::string C1 = ident("C1");
const error diskFull = error::system(sys::other, "write: no space left on device", 28);

// rollback decides by the configuration on disk, and says which error it answers.
struct rollbackCase {
  std::string name;
  state::config onDisk;
  std::function<void(testing::workbench&)> inject;
  workflow::output answer;
  bool kept;
};

class Rollback : public WorkflowTest, public ::testing::WithParamInterface<rollbackCase> {};

TEST_P(Rollback, RemovesTheRecordOnlyWhenTheFileOnDiskDoesNotNameIt) {
  const rollbackCase& c = GetParam();
  checkConsistency = false;
  seed(c.onDisk);
  const state::record written{.storage = "file", .kind = "connections", .id = C1};
  ASSERT_TRUE(written.put(bench.sys, bench.stateDir, state::tokenRecord{.Access = "t"}));
  c.inject(bench);
  state::store store(bench.sys, bench.stateDir);
  state::config inMemory;
  frame f{.stateDir = bench.stateDir,
          .sys = bench.sys,
          .client = bench.client,
          .store = store,
          .cfg = inMemory};

  // A named value as the save error shows whether it or another error was answered.
  EXPECT_EQ(rollback(f, written, errors::unavailable), c.answer);
  EXPECT_EQ(hasRecord("file", "connections", C1), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Rollback,
    ::testing::Values(
        rollbackCase{"not named: removed", cfg(), [](auto&) {}, {.Status = "unavailable"}, false},
        rollbackCase{"named as a connection: kept",
                     cfg().conn(C1, "prod", "file"),
                     [](auto&) {},
                     {.Status = "unavailable"},
                     true},
        rollbackCase{"named as another pair's attempt: kept",
                     cfg().attempt(Q, "prod", C1, "keyring", T0),
                     [](auto&) {},
                     {.Status = "unavailable"},
                     true},
        rollbackCase{"re-read fails: kept",
                     cfg(),
                     [](auto& b) { b.files.failOn(op::readSecure, 1, diskFull, "config.json"); },
                     {.Status = "storage_error"},
                     true},
        rollbackCase{"re-read finds an invalid file: kept",
                     cfg(),
                     [](auto& b) {
                       ASSERT_TRUE(state::atomicWrite(b.files, b.rng, b.state("config.json"),
                                                      R"({"projects":null})"));
                     },
                     {.Status = "invalid_response"},
                     true},
        rollbackCase{"removal fails",
                     cfg(),
                     [](auto& b) { b.files.failOn(op::removeFile, 1, diskFull, "oauth.json"); },
                     {.Status = "storage_error"},
                     true}),
    byName());

}  // namespace
}  // namespace corvendale::workflow::test
