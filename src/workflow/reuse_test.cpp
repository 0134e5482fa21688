/*
 * Runs the reuse workflow on a seeded configuration with a scripted account service. One
 * parameterized body serves the case table: it builds the starting state, applies the case's
 * fault, runs once, and judges the configuration's bytes by the status the case expects. A
 * separate test pins the error text for a token record that is cut off in the middle.
 */
#include <functional>

#include "testing/fake_transport.h"
#include "testing/workflow_fixture.h"

namespace corvendale::workflow::test {
namespace {

using test::PrintTo;
using testkit::Op;

const std::string c1 = ident("C1");  // test, keyring: the connection to reuse
const std::string c2 = ident("C2");  // test, file: the project's own
const std::string c3 = ident("C3");  // prod, file
const Error diskFull = Error::system(ErrorKind::other, "write: no space left on device", 28);

// projectA is left unmapped, so a case decides what it has before the run. projectB shares c1,
// which shows that reusing a connection leaves another project's mapping alone. c1 is the one
// connection in the keyring, so the faults can reach its token record as the first keyring entry.
const state::Config stored() {
  return Cfg()
      .conn(c1, "test", Storage::keyring)
      .map(projectB, "test", c1)
      .conn(c2, "test", Storage::file)
      .conn(c3, "prod", Storage::file);
}

struct ReuseCase {
  std::string name;
  workflow::Options opts;
  std::string projectHas;  // the project's connection before, or empty
  // Also decides which checks apply: with a fault set, the consistency check and the token record
  // checks are skipped.
  std::function<void(testkit::Workbench&)> inject;
  int accountStatus;  // 0: no request expected
  std::string account;
  std::string expected;  // CORVENDALE_EXPECTED_QO_ID, unset when empty
  workflow::Output answer;
};

class Reusing : public WorkflowTest, public testing::WithParamInterface<ReuseCase> {};

TEST_P(Reusing, checksTheTokenThenMapsTheProjectAndChangesNothingElse) {
  const ReuseCase& c = GetParam();
  Cfg before{stored()};
  if (!c.projectHas.empty()) before.map(projectA, "test", c.projectHas);
  seed(before);
  if (c.inject) {
    // A fault can leave the configuration naming a token record that is gone or unreadable, as
    // when the keyring is cleared.
    checkConsistency = false;
    c.inject(bench);
  }
  // With the variable unset no particular account is required, so the cases that answer account
  // "a" can still connect.
  if (!c.expected.empty()) bench.env.variables["CORVENDALE_EXPECTED_QO_ID"] = c.expected;
  // Account acct-1 gives the body {"data":{"qoId":"acct-1"}}. Without a scripted reply the case
  // must end before the account check.
  if (c.accountStatus != 0) {
    bench.https.reply(c.accountStatus, R"({"data":{"qoId":")" + c.account + R"("}})");
  }
  // Taken after seeding and fault injection, so a difference found later comes from the run.
  const auto bytes = configBytes();

  EXPECT_EQ(run(c.opts), c.answer);

  if (c.answer.status == Status::connected) {
    // Comparing encoded bytes covers the entire file. In the replace case projectA goes from c2 to
    // c1, while c2 stays listed as a connection.
    EXPECT_EQ(configBytes(),
              encoded(Cfg(before).emptyProject(projectA).map(projectA, "test", c.opts.use)));
  } else {
    // This also holds when saving fails: by then the mapping has changed in memory, but the file
    // keeps its old bytes.
    EXPECT_EQ(configBytes(), bytes);
  }
  // Connections and their tokens stay, whatever the answer.
  for (const auto& [id, conn] : before.c.connections) {
    if (!c.inject) {
      EXPECT_TRUE(hasRecord(Record::token(conn.storage, id)));
    }
  }
  // Stops the test on a wrong count, because the lines below read requests[0].
  ASSERT_EQ(bench.https.requests.size(), c.accountStatus == 0 ? 0u : 1u);
  if (c.accountStatus != 0) {
    const auto& sent = bench.https.requests[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.url, "https://test.corvendale.example/api/user/getQoId/v0");
    // The token must belong to the connection asked for, not to the one the project had before.
    EXPECT_EQ(testkit::headerOf(sent, "Authorization"), "Bearer " + tokenFor(c.opts.use));
  }
}

// The two altered records differ in outcome: a number as access_token fails the read with
// storageError, while a record without that key is refused as invalidResponse. Neither causes a
// request. The rate-limited reply carries no Retry-After header, and the answer is expected to say
// 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reusing,
    testing::Values(
        ReuseCase{"a connection of the environment",
                  {.use = c1},
                  "",
                  {},
                  200,
                  "acct-1",
                  "",
                  {.status = Status::connected, .connection = c1, .storage = Storage::keyring}},
        ReuseCase{"as the expected account",
                  {.use = c2},
                  "",
                  {},
                  200,
                  "acct-1",
                  "acct-1",
                  {.status = Status::connected, .connection = c2, .storage = Storage::file}},
        ReuseCase{"replace moves the project",
                  {.use = c1, .replace = true},
                  c2,
                  {},
                  200,
                  "a",
                  "",
                  {.status = Status::connected, .connection = c1, .storage = Storage::keyring}},
        ReuseCase{"the project's own connection checked again",
                  {.use = c2},
                  c2,
                  {},
                  200,
                  "a",
                  "",
                  {.status = Status::connected, .connection = c2, .storage = Storage::file}},
        ReuseCase{"unknown id",
                  {.use = ident("nope")},
                  "",
                  {},
                  0,
                  "",
                  "",
                  {.status = Status::wrongConnection}},
        ReuseCase{"a connection of another environment",
                  {.use = c3},
                  "",
                  {},
                  0,
                  "",
                  "",
                  {.status = Status::wrongConnection}},
        ReuseCase{"own connection no longer accepted",
                  {.use = c2},
                  c2,
                  {},
                  401,
                  "",
                  "",
                  {.status = Status::unauthorized}},
        ReuseCase{"forbidden", {.use = c1}, "", {}, 403, "", "", {.status = Status::forbidden}},
        ReuseCase{"account service unavailable",
                  {.use = c1},
                  "",
                  {},
                  502,
                  "",
                  "",
                  {.status = Status::unavailable}},
        ReuseCase{"rate limited",
                  {.use = c1},
                  "",
                  {},
                  429,
                  "",
                  "",
                  {.status = Status::rateLimited, .retry = 3}},
        ReuseCase{"another account than expected",
                  {.use = c1},
                  "",
                  {},
                  200,
                  "acct-2",
                  "acct-1",
                  {.status = Status::accountMismatch}},
        ReuseCase{"keyring entry deleted",
                  {.use = c1},
                  "",
                  [](auto& b) { b.keyring.entries.clear(); },
                  0,
                  "",
                  "",
                  {.status = Status::storageError}},
        ReuseCase{"token record not JSON",
                  {.use = c1},
                  "",
                  [](auto& b) { b.keyring.entries.begin()->second.blob = R"({"access_token":7})"; },
                  0,
                  "",
                  "",
                  {.status = Status::storageError}},
        ReuseCase{"empty token: refused without a request",
                  {.use = c1},
                  "",
                  [](auto& b) { b.keyring.entries.begin()->second.blob = R"({"other":1})"; },
                  0,
                  "",
                  "",
                  {.status = Status::invalidResponse}},
        ReuseCase{"saving fails",
                  {.use = c1},
                  "",
                  [](auto& b) { b.files.failOn(Op::rename, 1, diskFull, "config.json"); },
                  200,
                  "a",
                  "",
                  {.status = Status::storageError}}),
    ByName());

// A token record that cannot be read names itself, the offset and what was expected there in
// the error the trace shows, and not one byte of the token.
TEST_F(WorkflowTest, anUnreadableTokenRecordIsNamedWithoutItsBytes) {
  seed(stored());
  checkConsistency = false;
  // The text stops inside the string: 17 bytes of {"access_token":" plus the 15 of tok-secret-part
  // make 32, so offset 32 is the end of the input, where the closing quote was expected.
  bench.keyring.entries.begin()->second.blob = R"({"access_token":"tok-secret-part)";
  const Output got = run({.use = c1});
  EXPECT_EQ(got.status, Status::storageError);
  ASSERT_TRUE(got.cause);
  EXPECT_EQ(got.cause->text(),
            "token record in keyring storage: malformed text at byte offset 32: expected '\"' "
            "to end the string");
}

}  // namespace
}  // namespace corvendale::workflow::test
