#include <functional>

#include "testing/workflow_fixture.h"

namespace corvendale::workflow::test {
namespace {

using test::PrintTo;

const std::string c1 = ident("C1");  // test, file: project A's
const std::string c2 = ident("C2");  // test, keyring: project B's
const std::string a1 = ident("A1");  // project A's live attempt
const std::string a2 = ident("A2");  // project C's expired attempt in prod, swept by any run

const state::Config stored() {
  return Cfg()
      .conn(c1, "test", Storage::file)
      .map(projectA, "test", c1)
      .conn(c2, "test", Storage::keyring)
      .map(projectB, "test", c2)
      .attempt(projectC, "prod", a2, Storage::file, t0 - 1);
}

struct TokenCase {
  std::string name;
  std::string project;
  std::function<void(testkit::Workbench&, state::Config&)> change;  // before the run
  workflow::Output answer;                                          // without the token
  std::string token;  // the token the answer carries, or none
};

class Token : public WorkflowTest, public testing::WithParamInterface<TokenCase> {};

// -token answers what the plain status report answers, the sweep and every rule of a run
// included, and with "configured" also the connection's token as its storage holds it.
TEST_P(Token, isTheStatusReportWithTheConnectionsToken) {
  const TokenCase& c = GetParam();
  state::Config before = stored();
  seed(before);
  if (c.change) {
    checkConsistency = false;
    c.change(bench, before);
  }
  workflow::Options plain{.project = c.project};
  workflow::Options token = plain;
  token.token = true;

  workflow::Output answer = run(token);
  EXPECT_EQ(answer.accessToken, c.token);
  workflow::Output withoutToken = answer;
  withoutToken.accessToken.clear();
  EXPECT_EQ(withoutToken, c.answer);
  // The same run without -token answers the same record, but the token.
  if (c.answer.status == Status::configured) {
    EXPECT_EQ(run(plain), (workflow::Output{.status = Status::configured,
                                            .connection = c.answer.connection,
                                            .storage = c.answer.storage,
                                            .expires = c.answer.expires}));
  }
  // The sweep ran: the expired attempt of another pair is gone. Nothing else was written.
  EXPECT_FALSE(attemptOf(onDisk(), projectC, "prod"));
  EXPECT_TRUE(bench.https.requests.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Token,
    testing::Values(
        TokenCase{"a file connection",
                  projectA,
                  {},
                  {.status = Status::configured, .connection = c1, .storage = Storage::file},
                  tokenFor(c1)},
        TokenCase{"a keyring connection",
                  projectB,
                  {},
                  {.status = Status::configured, .connection = c2, .storage = Storage::keyring},
                  tokenFor(c2)},
        TokenCase{"a connection and a live attempt",
                  projectA,
                  [](testkit::Workbench& b, state::Config& c) {
                    c.pending.set(projectA, "test",
                                  {.id = a1, .storage = Storage::file, .expires = t0 + 300});
                    ASSERT_TRUE(state::Store(b.services, b.stateDir).save(c));
                    ASSERT_TRUE(state::Record::attempt(Storage::file, a1)
                                    .put(b.services, b.stateDir, attemptFor(a1)));
                  },
                  {.status = Status::configured,
                   .connection = c1,
                   .storage = Storage::file,
                   .expires = t0 + 300},
                  tokenFor(c1)},
        TokenCase{"no connection", projectC, {}, {.status = Status::unconfigured}, ""},
        TokenCase{"the keyring's entry deleted",
                  projectB,
                  [](testkit::Workbench& b, state::Config&) { b.keyring.entries.clear(); },
                  {.status = Status::storageError},
                  ""},
        TokenCase{"the token record is no JSON",
                  projectA,
                  [](testkit::Workbench& b, state::Config&) {
                    ASSERT_TRUE(state::Record::token(Storage::file, c1)
                                    .putBytes(b.services, b.stateDir, "{'access_token':'x'}"));
                  },
                  {.status = Status::storageError},
                  ""},
        TokenCase{"the token record holds no token",
                  projectA,
                  [](testkit::Workbench& b, state::Config&) {
                    ASSERT_TRUE(state::Record::token(Storage::file, c1)
                                    .putBytes(b.services, b.stateDir, R"({"access_token":""})"));
                  },
                  {.status = Status::storageError},
                  ""}),
    ByName());

}  // namespace
}  // namespace corvendale::workflow::test
