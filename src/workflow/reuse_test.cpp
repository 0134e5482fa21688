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

const state::Config stored() {
  return Cfg()
      .conn(c1, "test", "keyring")
      .map(projectB, "test", c1)
      .conn(c2, "test", "file")
      .conn(c3, "prod", "file");
}

struct ReuseCase {
  std::string name;
  workflow::Options opts;
  std::string projectHas;  // the project's connection before, or empty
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
    checkConsistency = false;
    c.inject(bench);
  }
  if (!c.expected.empty()) bench.env.variables["CORVENDALE_EXPECTED_QO_ID"] = c.expected;
  if (c.accountStatus != 0) {
    bench.https.reply(c.accountStatus, R"({"data":{"qoId":")" + c.account + R"("}})");
  }
  const auto bytes = configBytes();

  EXPECT_EQ(run(c.opts), c.answer);

  if (c.answer.status == "connected") {
    EXPECT_EQ(configBytes(),
              encoded(Cfg(before).emptyProject(projectA).map(projectA, "test", c.opts.use)));
  } else {
    EXPECT_EQ(configBytes(), bytes);
  }
  // Connections and their tokens stay, whatever the answer.
  for (const auto& [id, conn] : before.c.connections) {
    if (!c.inject) {
      EXPECT_TRUE(hasRecord(conn.storage, "connections", id));
    }
  }
  ASSERT_EQ(bench.https.requests.size(), c.accountStatus == 0 ? 0u : 1u);
  if (c.accountStatus != 0) {
    const auto& sent = bench.https.requests[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.url, "https://test.corvendale.example/api/user/getQoId/v0");
    EXPECT_EQ(testkit::headerOf(sent, "Authorization"), "Bearer " + tokenFor(c.opts.use));
  }
}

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
                  {.status = "connected", .connection = c1, .storage = "keyring"}},
        ReuseCase{"as the expected account",
                  {.use = c2},
                  "",
                  {},
                  200,
                  "acct-1",
                  "acct-1",
                  {.status = "connected", .connection = c2, .storage = "file"}},
        ReuseCase{"replace moves the project",
                  {.use = c1, .replace = true},
                  c2,
                  {},
                  200,
                  "a",
                  "",
                  {.status = "connected", .connection = c1, .storage = "keyring"}},
        ReuseCase{"the project's own connection checked again",
                  {.use = c2},
                  c2,
                  {},
                  200,
                  "a",
                  "",
                  {.status = "connected", .connection = c2, .storage = "file"}},
        ReuseCase{"unknown id",
                  {.use = ident("nope")},
                  "",
                  {},
                  0,
                  "",
                  "",
                  {.status = "wrong_connection"}},
        ReuseCase{"a connection of another environment",
                  {.use = c3},
                  "",
                  {},
                  0,
                  "",
                  "",
                  {.status = "wrong_connection"}},
        ReuseCase{"own connection no longer accepted",
                  {.use = c2},
                  c2,
                  {},
                  401,
                  "",
                  "",
                  {.status = "unauthorized"}},
        ReuseCase{"forbidden", {.use = c1}, "", {}, 403, "", "", {.status = "forbidden"}},
        ReuseCase{"account service unavailable",
                  {.use = c1},
                  "",
                  {},
                  502,
                  "",
                  "",
                  {.status = "unavailable"}},
        ReuseCase{"rate limited",
                  {.use = c1},
                  "",
                  {},
                  429,
                  "",
                  "",
                  {.status = "rate_limited", .retry = 3}},
        ReuseCase{"another account than expected",
                  {.use = c1},
                  "",
                  {},
                  200,
                  "acct-2",
                  "acct-1",
                  {.status = "account_mismatch"}},
        ReuseCase{"keyring entry deleted",
                  {.use = c1},
                  "",
                  [](auto& b) { b.keyring.entries.clear(); },
                  0,
                  "",
                  "",
                  {.status = "storage_error"}},
        ReuseCase{"token record not JSON",
                  {.use = c1},
                  "",
                  [](auto& b) { b.keyring.entries.begin()->second.blob = R"({"access_token":7})"; },
                  0,
                  "",
                  "",
                  {.status = "storage_error"}},
        ReuseCase{"empty token: refused without a request",
                  {.use = c1},
                  "",
                  [](auto& b) { b.keyring.entries.begin()->second.blob = R"({"other":1})"; },
                  0,
                  "",
                  "",
                  {.status = "invalid_response"}},
        ReuseCase{"saving fails",
                  {.use = c1},
                  "",
                  [](auto& b) { b.files.failOn(Op::rename, 1, diskFull, "config.json"); },
                  200,
                  "a",
                  "",
                  {.status = "storage_error"}}),
    ByName());

}  // namespace
}  // namespace corvendale::workflow::test
