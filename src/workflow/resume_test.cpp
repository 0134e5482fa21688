#include <filesystem>
#include <functional>

#include "base/json.h"
#include "testing/fake_transport.h"
#include "workflow/test_fixture.h"

namespace corvendale::workflow::test {
namespace {

using test::PrintTo;
using testing::op;
using keyringOp = testing::fake_credential_store::op;

const std::string C1 = ident("C1");
const std::string C2 = ident("C2");
const std::string A1 = ident("A1");
const std::string code = "code-Ab3";
const std::string token = "tok-Zq9";
const error diskFull = error::system(sys::other, "write: no space left on device", 28);

struct reply {
  int status;
  std::string body;
  testing::fake_transport::headers headers = {};
};
reply poll(const std::string& status, const std::string& withCode = "") {
  return {200, R"({"data":{"status":")" + status + R"(","code":")" + withCode + R"("}})"};
}
reply tokenReply(const std::string& t) {
  return {200, R"({"access_token":")" + t + R"("})"};
}
reply account(const std::string& id) {
  return {200, R"({"data":{"qoId":")" + id + R"("}})"};
}
reply status(int s, testing::fake_transport::headers h = {}) {
  return {s, "", std::move(h)};
}
const reply ready = poll("ready", code);

class ResumeTest : public WorkflowTest {
 protected:
  void script(const std::vector<reply>& replies) {
    secrets.insert(code);
    secrets.insert(token);
    for (const auto& r : replies) bench.https.reply(r.status, r.body, r.headers);
  }
  bool attemptLeft(const std::string& storage) {
    return attemptOf(onDisk(), P, "test").has_value() || hasRecord(storage, "attempts", A1);
  }
  std::size_t tokenRecords() {
    std::size_t n = 0;
    for (const auto& [target, entry] : bench.keyring.entries) {
      n += target.starts_with("qocorvendale:connections/") ? 1 : 0;
    }
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(bench.state("connections"), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      n += std::filesystem::exists(it->path() / "oauth.json") ? 1 : 0;
    }
    return n;
  }
};

struct outcome {
  std::string name;
  std::vector<reply> replies;
  workflow::output answer;  // empty: "pending" again; for "connected" the status is compared here
  bool kept;                // the attempt stays
  std::size_t requests;
  std::string expectedAccount = "";  // CORVENDALE_EXPECTED_QO_ID, unset when empty
};

class Resuming : public ResumeTest,
                 public ::testing::WithParamInterface<std::tuple<outcome, std::string>> {};

TEST_P(Resuming, AnswersAndEndsTheAttemptOnEveryFinalStatus) {
  const auto& [c, storage] = GetParam();
  const state::config stored = cfg().attempt(P, "test", A1, storage, T0 + 300);
  seed(stored);
  if (!c.expectedAccount.empty()) {
    bench.env.variables["CORVENDALE_EXPECTED_QO_ID"] = c.expectedAccount;
  }
  script(c.replies);
  const auto before = configBytes();
  const auto record = recordBytes(storage, "attempts", A1).value_or("");

  const workflow::output answer = run({.resume = true});

  EXPECT_EQ(bench.https.requests.size(), c.requests);
  EXPECT_EQ(attemptLeft(storage), c.kept);
  if (c.kept) {
    EXPECT_EQ(configBytes(), before);  // nothing at all is written
    EXPECT_EQ(recordBytes(storage, "attempts", A1).value_or(""), record);
  }
  if (c.answer.Status != "connected") {
    workflow::output expected = c.answer;
    if (c.kept && expected.Status.empty()) {  // "pending" again, with the URL of the start
      expected = {.Status = "pending",
                  .Storage = storage,
                  .URL = linkOf(attemptFor(A1)),
                  .Expires = T0 + 300,
                  .Retry = 3};
    }
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(tokenRecords(), 0u);  // a token that failed is never stored
    if (!c.kept) {
      EXPECT_EQ(configBytes(), encoded(cfg().emptyProject(P)));
    }
    return;
  }
  const state::config now = onDisk();
  ASSERT_EQ(now.Connections.size(), 1u);
  const std::string id = now.Connections.begin()->first;
  EXPECT_TRUE(validID(id));
  EXPECT_EQ(answer,
            (workflow::output{.Status = "connected", .Connection = id, .Storage = storage}));
  EXPECT_EQ(configBytes(),
            encoded(cfg().emptyProject(P).conn(id, "test", storage).map(P, "test", id)));
  EXPECT_EQ(recordBytes(storage, "connections", id).value_or(""),
            R"({"access_token":")" + token + R"("})");
}

const std::vector<outcome> outcomes = {
    {"still pending", {poll("pending")}, {}, true, 1},
    {"denied", {poll("denied")}, {.Status = "denied"}, false, 1},
    {"denied with a code", {poll("denied", code)}, {.Status = "denied"}, false, 1},
    {"expired", {poll("expired")}, {.Status = "expired"}, false, 1},
    {"invalid", {poll("invalid")}, {.Status = "invalid"}, false, 1},
    {"conflict", {poll("conflict")}, {.Status = "conflict"}, false, 1},
    {"consumed", {poll("consumed")}, {.Status = "consumed"}, false, 1},
    {"poll unavailable", {status(503)}, {.Status = "unavailable"}, true, 1},
    {"poll rate limited",
     {status(429, {{"Retry-After", "12"}})},
     {.Status = "rate_limited", .Retry = 12},
     true,
     1},
    {"poll unauthorized", {status(401)}, {.Status = "unauthorized"}, true, 1},
    {"ready without a code", {poll("ready")}, {.Status = "invalid_response"}, true, 1},
    {"an unknown word", {poll("Ready", code)}, {.Status = "invalid_response"}, true, 1},
    {"token refused", {ready, status(400)}, {.Status = "restart_required"}, false, 2},
    {"token rate limited",
     {ready, status(429, {{"Retry-After", "30"}})},
     {.Status = "restart_required"},
     false,
     2},
    {"token server unavailable", {ready, status(503)}, {.Status = "restart_required"}, false, 2},
    {"token with a space", {ready, tokenReply("tok en")}, {.Status = "restart_required"}, false, 2},
    {"check unauthorized",
     {ready, tokenReply(token), status(401)},
     {.Status = "unauthorized"},
     false,
     3},
    {"check forbidden", {ready, tokenReply(token), status(403)}, {.Status = "forbidden"}, false, 3},
    {"check unavailable",
     {ready, tokenReply(token), status(503)},
     {.Status = "restart_required"},
     false,
     3},
    {"check rate limited",
     {ready, tokenReply(token), status(429)},
     {.Status = "restart_required"},
     false,
     3},
    {"check of another account",
     {ready, tokenReply(token), account("acct-2")},
     {.Status = "account_mismatch"},
     false,
     3,
     "acct-1"},
    {"check without an account",
     {ready, tokenReply(token), account("")},
     {.Status = "account_mismatch"},
     false,
     3},
    {"connected", {ready, tokenReply(token), account("acct-1")}, {.Status = "connected"}, false, 3},
    {"connected as the expected account",
     {ready, tokenReply(token), account("acct-1")},
     {.Status = "connected"},
     false,
     3,
     "acct-1"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Resuming,
                         ::testing::Combine(::testing::ValuesIn(outcomes),
                                            ::testing::Values("file", "keyring")),
                         [](const auto& p) {
                           return testName(std::get<0>(p.param).name + " " + std::get<1>(p.param));
                         });

TEST_F(ResumeTest, StillPendingAnswersTheURLOfTheStart) {
  seed(cfg().attempt(P, "test", A1, "keyring", T0 + 300));
  script({poll("pending"), poll("pending")});
  const workflow::output expected{.Status = "pending",
                                  .Storage = "keyring",
                                  .URL = linkOf(attemptFor(A1)),
                                  .Expires = T0 + 300,
                                  .Retry = 3};
  EXPECT_EQ(run({.resume = true}), expected);
  bench.time.advance(std::chrono::seconds(3));
  EXPECT_EQ(run({.resume = true}), expected);
}

TEST_F(ResumeTest, SendsExactlyTheProtocolsRequests) {
  // Started on one host of the environment, resumed through another.
  overrides[A1] = attemptFor(A1, euHost);
  seed(cfg().attempt(P, "prod", A1, "file", T0 + 300));
  script({ready, tokenReply(token), account("acct-1")});

  EXPECT_EQ(run({.host = prodHost, .resume = true}).Status, "connected");

  const service::attempt& a = overrides[A1];
  const auto& sent = bench.https.requests;
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, "https://app.eu.corvendale.example/api/auth/result/v0");
  EXPECT_EQ(sent[0].body,
            R"({"data":{"session_id":")" + a.Session + R"(","proof":")" + a.Proof + R"("}})");
  EXPECT_EQ(testing::headerOf(sent[0], "Authorization"), "");
  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_EQ(sent[1].url, "https://login.eu.corvendale.example/token");
  EXPECT_EQ(sent[1].body,
            service::formEncode(
                {{"client_id", {"2e9b6c3f0a7d4e1b8c5f2a9d6e3b0c7a"}},
                 {"code", {code}},
                 {"code_verifier", {a.Verifier}},
                 {"grant_type", {"authorization_code"}},
                 {"redirect_uri", {"https://app.eu.corvendale.example/api/auth/callback/v0"}}}));
  EXPECT_EQ(testing::headerOf(sent[1], "Authorization"), "");
  EXPECT_EQ(sent[2].method, "GET");
  EXPECT_EQ(sent[2].url, "https://app.corvendale.example/api/user/getQoId/v0");
  EXPECT_EQ(testing::headerOf(sent[2], "Authorization"), "Bearer " + token);
}

struct change {
  std::string name;
  std::string previous;  // the project's connection when the attempt started
  std::string current;   // and now
  bool changed;
};

class ConnectionChanged : public ResumeTest, public ::testing::WithParamInterface<change> {};

TEST_P(ConnectionChanged, SinceTheStartEndsTheAttemptWithoutARequest) {
  const change& c = GetParam();
  overrides[A1] = attemptFor(A1, testHost, c.previous);
  cfg stored = cfg().conn(C1, "test", "keyring").conn(C2, "test", "file");
  stored.attempt(P, "test", A1, "file", T0 + 300);
  if (!c.current.empty()) stored.map(P, "test", c.current);
  seed(stored);
  script({poll("pending")});

  const workflow::output answer = run({.resume = true});

  if (c.changed) {
    EXPECT_EQ(answer, (workflow::output{.Status = "changed"}));
    EXPECT_FALSE(attemptLeft("file"));
    EXPECT_TRUE(bench.https.requests.empty());
  } else {
    EXPECT_EQ(answer.Status, "pending");
    EXPECT_TRUE(attemptLeft("file"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionChanged,
                         ::testing::Values(change{"gained", "", C1, true},
                                           change{"lost", C1, "", true},
                                           change{"moved", C1, C2, true},
                                           change{"kept", C1, C1, false},
                                           change{"still none", "", "", false}),
                         byName());

// Faults of the disk or the credential store once the service gave its final word.
struct finalFault {
  std::string name;
  std::string storage;
  std::vector<reply> replies;
  std::function<void(testing::workbench&)> inject;
  std::size_t requests;
  bool attemptRecordLeft;
};

class ResumeStoreFault : public ResumeTest, public ::testing::WithParamInterface<finalFault> {};

TEST_P(ResumeStoreFault, AnswersStorageErrorAndNeverUsesACodeTwice) {
  const finalFault& c = GetParam();
  checkConsistency = false;  // a save that failed after a removal leaves a dangling entry
  seed(cfg().attempt(P, "test", A1, c.storage, T0 + 300));
  script(c.replies);
  c.inject(bench);

  EXPECT_EQ(run({.resume = true}), (workflow::output{.Status = "storage_error"}));

  EXPECT_EQ(bench.https.requests.size(), c.requests);
  EXPECT_EQ(hasRecord(c.storage, "attempts", A1), c.attemptRecordLeft);
  EXPECT_EQ(tokenRecords(), 0u);
  EXPECT_TRUE(onDisk().Connections.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeStoreFault,
    ::testing::Values(
        finalFault{"removing the attempt fails",
                   "keyring",
                   {ready},
                   [](auto& b) { b.keyring.failNext(keyringOp::remove, diskFull); },
                   1,
                   true},
        finalFault{"saving the cleared attempt fails",
                   "file",
                   {ready},
                   [](auto& b) { b.files.failOn(op::rename, 1, diskFull, "config.json"); },
                   1,
                   false},
        finalFault{"storing the token fails",
                   "keyring",
                   {ready, tokenReply(token), account("a")},
                   [](auto& b) { b.keyring.failNext(keyringOp::write, diskFull); },
                   3,
                   false},
        finalFault{"the token read back differs",
                   "keyring",
                   {ready, tokenReply(token), account("a")},
                   [](auto& b) { b.keyring.alterNextRead("{}", "qocorvendale:connections/"); },
                   3,
                   false},
        finalFault{"reading the token back fails",
                   "file",
                   {ready, tokenReply(token), account("a")},
                   [](auto& b) { b.files.failOn(op::readSecure, 1, diskFull, "oauth.json"); },
                   3,
                   false},
        finalFault{"saving the new connection fails: token rolled back",
                   "file",
                   {ready, tokenReply(token), account("a")},
                   [](auto& b) { b.files.failOn(op::rename, 2, diskFull, "config.json"); },
                   3,
                   false},
        finalFault{"saving the new connection fails: keyring token rolled back",
                   "keyring",
                   {ready, tokenReply(token), account("a")},
                   [](auto& b) { b.files.failOn(op::rename, 2, diskFull, "config.json"); },
                   3,
                   false}),
    byName());

TEST_F(ResumeTest, ReplacingKeepsTheOldConnectionAndItsToken) {
  overrides[A1] = attemptFor(A1, testHost, C1);
  seed(cfg()
           .conn(C1, "test", "keyring")
           .map(P, "test", C1)
           .map(Q, "test", C1)
           .attempt(P, "test", A1, "file", T0 + 300));
  script({ready, tokenReply(token), account("acct-1")});

  const workflow::output answer = run({.resume = true});

  ASSERT_EQ(answer.Status, "connected");
  const std::string id = answer.Connection;
  EXPECT_NE(id, C1);
  EXPECT_EQ(configBytes(), encoded(cfg()
                                       .conn(C1, "test", "keyring")
                                       .conn(id, "test", "file")
                                       .map(P, "test", id)
                                       .map(Q, "test", C1)
                                       .emptyProject(P)));
  EXPECT_TRUE(hasRecord("keyring", "connections", C1));
  EXPECT_TRUE(hasRecord("file", "connections", id));
}

}  // namespace
}  // namespace corvendale::workflow::test
