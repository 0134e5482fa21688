#include <functional>

#include "testing/fake_transport.h"
#include "workflow/test_fixture.h"

namespace corvendale::workflow::test {
namespace {

using test::PrintTo;
using testing::op;

const std::string C1 = ident("C1");  // test, keyring: the connection to reuse
const std::string C2 = ident("C2");  // test, file: the project's own
const std::string C3 = ident("C3");  // prod, file
const error diskFull = error::system(sys::other, "write: no space left on device", 28);

const state::config stored() {
  return cfg()
      .conn(C1, "test", "keyring")
      .map(Q, "test", C1)
      .conn(C2, "test", "file")
      .conn(C3, "prod", "file");
}

struct reuseCase {
  std::string name;
  workflow::options opts;
  std::string projectHas;  // the project's connection before, or empty
  std::function<void(testing::workbench&)> inject;
  int accountStatus;  // 0: no request expected
  std::string account;
  std::string expected;  // CORVENDALE_EXPECTED_QO_ID, unset when empty
  workflow::output answer;
};

class Reusing : public WorkflowTest, public ::testing::WithParamInterface<reuseCase> {};

TEST_P(Reusing, ChecksTheTokenThenMapsTheProjectAndChangesNothingElse) {
  const reuseCase& c = GetParam();
  cfg before{stored()};
  if (!c.projectHas.empty()) before.map(P, "test", c.projectHas);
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

  if (c.answer.Status == "connected") {
    EXPECT_EQ(configBytes(), encoded(cfg(before).emptyProject(P).map(P, "test", c.opts.use)));
  } else {
    EXPECT_EQ(configBytes(), bytes);
  }
  // Connections and their tokens stay, whatever the answer.
  for (const auto& [id, conn] : before.c.Connections) {
    if (!c.inject) {
      EXPECT_TRUE(hasRecord(conn.Storage, "connections", id));
    }
  }
  ASSERT_EQ(bench.https.requests.size(), c.accountStatus == 0 ? 0u : 1u);
  if (c.accountStatus != 0) {
    const auto& sent = bench.https.requests[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.url, "https://test.corvendale.example/api/user/getQoId/v0");
    EXPECT_EQ(testing::headerOf(sent, "Authorization"), "Bearer " + tokenFor(c.opts.use));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reusing,
    ::testing::Values(
        reuseCase{"a connection of the environment",
                  {.use = C1},
                  "",
                  {},
                  200,
                  "acct-1",
                  "",
                  {.Status = "connected", .Connection = C1, .Storage = "keyring"}},
        reuseCase{"as the expected account",
                  {.use = C2},
                  "",
                  {},
                  200,
                  "acct-1",
                  "acct-1",
                  {.Status = "connected", .Connection = C2, .Storage = "file"}},
        reuseCase{"replace moves the project",
                  {.use = C1, .replace = true},
                  C2,
                  {},
                  200,
                  "a",
                  "",
                  {.Status = "connected", .Connection = C1, .Storage = "keyring"}},
        reuseCase{"the project's own connection checked again",
                  {.use = C2},
                  C2,
                  {},
                  200,
                  "a",
                  "",
                  {.Status = "connected", .Connection = C2, .Storage = "file"}},
        reuseCase{"unknown id",
                  {.use = ident("nope")},
                  "",
                  {},
                  0,
                  "",
                  "",
                  {.Status = "wrong_connection"}},
        reuseCase{"a connection of another environment",
                  {.use = C3},
                  "",
                  {},
                  0,
                  "",
                  "",
                  {.Status = "wrong_connection"}},
        reuseCase{"own connection no longer accepted",
                  {.use = C2},
                  C2,
                  {},
                  401,
                  "",
                  "",
                  {.Status = "unauthorized"}},
        reuseCase{"forbidden", {.use = C1}, "", {}, 403, "", "", {.Status = "forbidden"}},
        reuseCase{"account service unavailable",
                  {.use = C1},
                  "",
                  {},
                  502,
                  "",
                  "",
                  {.Status = "unavailable"}},
        reuseCase{"rate limited",
                  {.use = C1},
                  "",
                  {},
                  429,
                  "",
                  "",
                  {.Status = "rate_limited", .Retry = 3}},
        reuseCase{"another account than expected",
                  {.use = C1},
                  "",
                  {},
                  200,
                  "acct-2",
                  "acct-1",
                  {.Status = "account_mismatch"}},
        reuseCase{"keyring entry deleted",
                  {.use = C1},
                  "",
                  [](auto& b) { b.keyring.entries.clear(); },
                  0,
                  "",
                  "",
                  {.Status = "storage_error"}},
        reuseCase{"token record not JSON",
                  {.use = C1},
                  "",
                  [](auto& b) { b.keyring.entries.begin()->second.blob = R"({"access_token":7})"; },
                  0,
                  "",
                  "",
                  {.Status = "storage_error"}},
        reuseCase{"empty token: refused without a request",
                  {.use = C1},
                  "",
                  [](auto& b) { b.keyring.entries.begin()->second.blob = R"({"other":1})"; },
                  0,
                  "",
                  "",
                  {.Status = "invalid_response"}},
        reuseCase{"saving fails",
                  {.use = C1},
                  "",
                  [](auto& b) { b.files.failOn(op::rename, 1, diskFull, "config.json"); },
                  200,
                  "a",
                  "",
                  {.Status = "storage_error"}}),
    byName());

}  // namespace
}  // namespace corvendale::workflow::test
