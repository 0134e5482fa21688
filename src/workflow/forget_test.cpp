#include <functional>

#include "testing/fake_credential_store.h"
#include "testing/workflow_fixture.h"

namespace corvendale::workflow::test {
namespace {

using test::PrintTo;
using testkit::Op;

const std::string c1 = ident("C1");  // test, file: projects A and B use it
const std::string c2 = ident("C2");  // test, keyring: project C's
const std::string c3 = ident("C3");  // prod, file: project A's in prod
const std::string a1 = ident("A1");  // project A's attempt in test, begun while it used c1
const Error diskFull = Error::system(ErrorKind::other, "write: no space left on device", 28);

const state::Config stored() {
  return Cfg()
      .conn(c1, "test", Storage::file)
      .map(projectA, "test", c1)
      .map(projectB, "test", c1)
      .conn(c2, "test", Storage::keyring)
      .map(projectC, "test", c2)
      .conn(c3, "prod", Storage::file)
      .map(projectA, "prod", c3);
}

struct ForgetCase {
  std::string name;
  std::string id;
  std::function<void(testkit::Workbench&)> inject;
  workflow::Output answer;
  bool forgotten;    // config.json no longer names the connection
  bool recordStays;  // its record is still stored afterwards
};

class Forgetting : public WorkflowTest, public testing::WithParamInterface<ForgetCase> {};

TEST_P(Forgetting, removesTheMappingsAndTheEntryThenTheRecord) {
  const ForgetCase& c = GetParam();
  const state::Config before = stored();
  seed(before);
  if (c.inject) c.inject(bench);
  const auto bytes = configBytes();
  const auto known = before.connections.find(c.id);

  EXPECT_EQ(run({.project = projectB, .forget = c.id}), c.answer);

  if (!c.forgotten) {
    EXPECT_EQ(configBytes(), bytes) << "nothing is changed";
  } else {
    // Every project's mapping to it in its environment goes, and its entry; the projects keep
    // their other environments, and every other connection stays as it was.
    state::Config want = stored();
    want.connections.erase(c.id);
    want.projects.eraseConnection(known->environment, c.id);
    want.projects.ensure(projectB);
    want.pending.ensure(projectB);
    EXPECT_EQ(configBytes(), encoded(want));
  }
  if (known) {
    EXPECT_EQ(hasRecord(Record::token(known->storage, c.id)), c.recordStays);
  }
  for (const auto& [id, conn] : before.connections) {
    if (id != c.id) {
      EXPECT_TRUE(hasRecord(Record::token(conn.storage, id))) << id;
    }
  }
  EXPECT_TRUE(bench.https.requests.empty()) << "the service is not asked";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Forgetting,
    testing::Values(
        ForgetCase{"a file connection of two projects",
                   c1,
                   {},
                   {.status = Status::disconnected},
                   true,
                   false},
        ForgetCase{"a keyring connection", c2, {}, {.status = Status::disconnected}, true, false},
        ForgetCase{"no connection of that id",
                   ident("nope"),
                   {},
                   {.status = Status::wrongConnection},
                   false,
                   false},
        ForgetCase{"a connection of another environment",
                   c3,
                   {},
                   {.status = Status::wrongConnection},
                   false,
                   true},
        // The configuration is saved first: when that fails, the record is still named and kept.
        ForgetCase{
            "saving fails",
            c1,
            [](testkit::Workbench& b) { b.files.failOn(Op::rename, 1, diskFull, "config.json"); },
            {.status = Status::storageError},
            false,
            true},
        // Saved, and the record is left unused, never a configuration naming a missing record.
        ForgetCase{"the keyring refuses the removal",
                   c2,
                   [](testkit::Workbench& b) {
                     b.keyring.failNext(testkit::FakeCredentialStore::Op::remove,
                                        Error::system(ErrorKind::other, "keyring: locked"));
                   },
                   {.cleanupPending = true, .status = Status::disconnected},
                   true,
                   true},
        ForgetCase{"the record's file cannot be removed",
                   c1,
                   [](testkit::Workbench& b) {
                     b.files.failOn(Op::removeFile, 1, diskFull, "oauth.json");
                   },
                   {.cleanupPending = true, .status = Status::disconnected},
                   true,
                   true}),
    ByName());

// A record that -forget could not remove is noted, and the next run that saves removes it.
TEST_F(WorkflowTest, aRecordThatCouldNotBeRemovedIsRemovedByALaterRun) {
  seed(stored());
  bench.keyring.failNext(testkit::FakeCredentialStore::Op::remove,
                         Error::system(ErrorKind::other, "keyring: locked"));
  ASSERT_EQ(run({.project = projectC, .forget = c2}),
            (workflow::Output{.cleanupPending = true, .status = Status::disconnected}));
  EXPECT_TRUE(hasRecord(Record::token(Storage::keyring, c2)));
  // A report saves nothing and leaves it; a run that saves removes it.
  EXPECT_EQ(run({.project = projectC}), (workflow::Output{.status = Status::unconfigured}));
  EXPECT_TRUE(hasRecord(Record::token(Storage::keyring, c2)));
  EXPECT_EQ(run({.project = projectC, .disconnect = true}),
            (workflow::Output{.status = Status::disconnected}));
  EXPECT_FALSE(hasRecord(Record::token(Storage::keyring, c2)));
}

// An attempt begun while the project used the connection is left alone: its -resume then finds
// the project's connection changed, as after any other change of its mapping.
TEST_F(WorkflowTest, anAttemptWhosePreviousConnectionIsForgottenIsLeftAlone) {
  overrides[a1] = attemptFor(a1, testHost, c1);
  seed(Cfg(stored()).attempt(projectA, "test", a1, Storage::file, t0 + 300));
  ASSERT_EQ(run({.project = projectB, .forget = c1}),
            (workflow::Output{.status = Status::disconnected}));
  const auto kept = attemptOf(onDisk(), projectA, "test");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(hasRecord(kept->record()));
  EXPECT_EQ(run({.resume = true}), (workflow::Output{.status = Status::changed}));
  EXPECT_FALSE(attemptOf(onDisk(), projectA, "test"));
  EXPECT_TRUE(bench.https.requests.empty());
}

}  // namespace
}  // namespace corvendale::workflow::test
