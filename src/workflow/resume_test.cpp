/*
 * Drives -resume from a seeded configuration and attempt record to its answer and to what it
 * leaves on disk and in the keyring. A test seeds the state, scripts the service's replies,
 * injects a fault if it needs one, and then calls run(), which meets the replies in the order
 * poll, token exchange, account check. The checks compare the Output, the requests sent and the
 * records that remain. The parameterized suites cover the service's words, a connection changed
 * since the start, storage faults, and tokens that cannot be removed at once.
 */
#include <filesystem>
#include <functional>

#include "base/json.h"
#include "testing/fake_transport.h"
#include "testing/workflow_fixture.h"

namespace corvendale::workflow::test {
namespace {

using workflow::Output;

using test::PrintTo;
using testkit::Op;
using KeyringOp = testkit::FakeCredentialStore::Op;

const std::string c1 = ident("C1");
const std::string c2 = ident("C2");
const std::string a1 = ident("A1");
const std::string code = "code-Ab3";
const std::string token = "tok-Zq9";
// Neither a named value nor a retry delay, so a run that fails on it answers storageError.
const Error diskFull = Error::system(ErrorKind::other, "write: no space left on device", 28);

struct Reply {
  int status;
  std::string body;
  testkit::FakeTransport::Headers headers = {};
};
// With no second argument the code field is still sent, as an empty string, so poll("ready") is a
// ready answer without a usable code.
Reply poll(const std::string& status, const std::string& withCode = "") {
  return {200, R"({"data":{"status":")" + status + R"(","code":")" + withCode + R"("}})"};
}
Reply tokenReply(const std::string& t) {
  return {200, R"({"access_token":")" + t + R"("})"};
}
Reply account(const std::string& id) {
  return {200, R"({"data":{"qoId":")" + id + R"("}})"};
}
Reply status(int s, testkit::FakeTransport::Headers h = {}) {
  return {s, "", std::move(h)};
}
// Constants of one file are initialized from top to bottom, so this must stay below code, whose
// value goes into the body.
const Reply ready = poll("ready", code);

class ResumeTest : public WorkflowTest {
 protected:
  void script(const std::vector<Reply>& replies) {
    secrets.insert(code);
    secrets.insert(token);
    for (const auto& r : replies) bench.https.reply(r.status, r.body, r.headers);
  }
  // True when either half of the attempt remains, its entry in config.json or its record. A false
  // result therefore proves that both are gone, while a true one does not prove that both are
  // there.
  bool attemptLeft(Storage storage) {
    return attemptOf(onDisk(), projectA, "test").has_value() ||
           hasRecord(Record::attempt(storage, a1));
  }
  // Counts in both stores whatever storage the test uses, so a token written to the wrong one
  // shows up too. On disk a directory counts when it holds oauth.json: one with the file and one
  // without give 1.
  std::size_t tokenRecords() {
    std::size_t n = 0;
    for (const auto& [target, entry] : bench.keyring.entries) {
      n += target.starts_with("qocorvendale:connections/") ? 1 : 0;
    }
    // The error code keeps a missing connections directory from throwing: the loop then does not
    // run and the disk adds 0.
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(bench.state("connections"), ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      n += std::filesystem::exists(it->path() / "oauth.json") ? 1 : 0;
    }
    return n;
  }
};

struct Outcome {
  std::string name;
  std::vector<Reply> replies;
  std::optional<workflow::Output> answer;  // none: "pending" again; of "connected" the status
  bool kept;                               // the attempt stays
  // 1 is the poll alone, 2 adds the token exchange and 3 the account check, so the number tells
  // how far the run got.
  std::size_t requests;
  std::string expectedAccount = "";  // CORVENDALE_EXPECTED_QO_ID, unset when empty
};

class Resuming : public ResumeTest,
                 public testing::WithParamInterface<std::tuple<Outcome, Storage>> {};

TEST_P(Resuming, answersAndEndsTheAttemptOnEveryFinalStatus) {
  const auto& [c, storage] = GetParam();
  const state::Config stored = Cfg().attempt(projectA, "test", a1, storage, t0 + 300);
  seed(stored);
  if (!c.expectedAccount.empty()) {
    bench.env.variables["CORVENDALE_EXPECTED_QO_ID"] = c.expectedAccount;
  }
  script(c.replies);
  // Taken before the run, because a kept attempt must leave the configuration and the record byte
  // for byte as they were.
  const auto before = configBytes();
  const auto record = recordBytes(Record::attempt(storage, a1)).value_or("");

  const workflow::Output answer = run({.resume = true});

  EXPECT_EQ(bench.https.requests.size(), c.requests);
  EXPECT_EQ(attemptLeft(storage), c.kept);
  if (c.kept) {
    EXPECT_EQ(configBytes(), before);  // nothing at all is written
    EXPECT_EQ(recordBytes(Record::attempt(storage, a1)).value_or(""), record);
  }
  // A row for connected gives the status alone, as the new id is random; the rest of that answer
  // is checked further down against the disk.
  if (!c.answer || c.answer->status != Status::connected) {
    // None: "pending" again, with the URL of the start.
    const workflow::Output expected =
        c.answer.value_or(workflow::Output{.status = Status::pending,
                                           .storage = storage,
                                           .url = linkOf(attemptFor(a1)),
                                           .expires = t0 + 300,
                                           .retry = 3});
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(tokenRecords(), 0u);  // a token that failed is never stored
    if (!c.kept) {
      // Ending the attempt deletes its entry but leaves the project's map behind, empty, so the
      // expected bytes come from emptyProject() and not from a blank configuration.
      EXPECT_EQ(configBytes(), encoded(Cfg().emptyProject(projectA)));
    }
    return;
  }
  const state::Config now = onDisk();
  // Asserted rather than expected, since the next line reads the first connection, which an empty
  // map does not have.
  ASSERT_EQ(now.connections.size(), 1u);
  const std::string id = now.connections.begin()->first;
  EXPECT_TRUE(validId(id));
  EXPECT_EQ(answer,
            (workflow::Output{.status = Status::connected, .connection = id, .storage = storage}));
  EXPECT_EQ(
      configBytes(),
      encoded(Cfg().emptyProject(projectA).conn(id, "test", storage).map(projectA, "test", id)));
  EXPECT_EQ(recordBytes(Record::token(storage, id)).value_or(""),
            R"({"access_token":")" + token + R"("})");
}

// The poll decides whether the attempt is kept. While it fails or says pending, the attempt stays
// and the error keeps its own status: a 429 with Retry-After 12 answers rateLimited with retry 12.
// Once it gives a final word, the attempt is gone whatever follows, so a 429 from the exchange or
// the check answers restartRequired without a delay. "Ready" with a capital is no known word and
// counts as a failed poll. An account check that names no account is a mismatch even when no
// account is expected.
const std::vector<Outcome> outcomes = {
    {"still pending", {poll("pending")}, {}, true, 1},
    {"denied", {poll("denied")}, Output{.status = Status::denied}, false, 1},
    {"denied with a code", {poll("denied", code)}, Output{.status = Status::denied}, false, 1},
    {"expired", {poll("expired")}, Output{.status = Status::expired}, false, 1},
    {"invalid", {poll("invalid")}, Output{.status = Status::invalid}, false, 1},
    {"conflict", {poll("conflict")}, Output{.status = Status::conflict}, false, 1},
    {"consumed", {poll("consumed")}, Output{.status = Status::consumed}, false, 1},
    {"poll unavailable", {status(503)}, Output{.status = Status::unavailable}, true, 1},
    {"poll rate limited",
     {status(429, {{"Retry-After", "12"}})},
     Output{.status = Status::rateLimited, .retry = 12},
     true,
     1},
    {"poll unauthorized", {status(401)}, Output{.status = Status::unauthorized}, true, 1},
    {"ready without a code", {poll("ready")}, Output{.status = Status::invalidResponse}, true, 1},
    {"an unknown word", {poll("Ready", code)}, Output{.status = Status::invalidResponse}, true, 1},
    {"token refused", {ready, status(400)}, Output{.status = Status::restartRequired}, false, 2},
    {"token rate limited",
     {ready, status(429, {{"Retry-After", "30"}})},
     Output{.status = Status::restartRequired},
     false,
     2},
    {"token server unavailable",
     {ready, status(503)},
     Output{.status = Status::restartRequired},
     false,
     2},
    {"token with a space",
     {ready, tokenReply("tok en")},
     Output{.status = Status::restartRequired},
     false,
     2},
    {"check unauthorized",
     {ready, tokenReply(token), status(401)},
     Output{.status = Status::unauthorized},
     false,
     3},
    {"check forbidden",
     {ready, tokenReply(token), status(403)},
     Output{.status = Status::forbidden},
     false,
     3},
    {"check unavailable",
     {ready, tokenReply(token), status(503)},
     Output{.status = Status::restartRequired},
     false,
     3},
    {"check rate limited",
     {ready, tokenReply(token), status(429)},
     Output{.status = Status::restartRequired},
     false,
     3},
    {"check of another account",
     {ready, tokenReply(token), account("acct-2")},
     Output{.status = Status::accountMismatch},
     false,
     3,
     "acct-1"},
    {"check without an account",
     {ready, tokenReply(token), account("")},
     Output{.status = Status::accountMismatch},
     false,
     3},
    {"connected",
     {ready, tokenReply(token), account("acct-1")},
     Output{.status = Status::connected},
     false,
     3},
    {"connected as the expected account",
     {ready, tokenReply(token), account("acct-1")},
     Output{.status = Status::connected},
     false,
     3,
     "acct-1"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Resuming,
                         testing::Combine(testing::ValuesIn(outcomes),
                                          testing::Values(Storage::file, Storage::keyring)),
                         [](const auto& p) {
                           // GoogleTest needs unique names, and each outcome occurs once per
                           // storage, so the storage word is part of the name.
                           return testName(std::get<0>(p.param).name + " " +
                                           std::string(wordOf(std::get<1>(p.param))));
                         });

TEST_F(ResumeTest, stillPendingAnswersTheURLOfTheStart) {
  seed(Cfg().attempt(projectA, "test", a1, Storage::keyring, t0 + 300));
  script({poll("pending"), poll("pending")});
  const workflow::Output expected{.status = Status::pending,
                                  .storage = Storage::keyring,
                                  .url = linkOf(attemptFor(a1)),
                                  .expires = t0 + 300,
                                  .retry = 3};
  EXPECT_EQ(run({.resume = true}), expected);
  // The clock moves on by the retry answered, yet expires stays at t0 + 300: it is a fixed time
  // stored with the attempt, not a span counted from the poll.
  bench.time.advance(std::chrono::seconds(3));
  EXPECT_EQ(run({.resume = true}), expected);
}

// Poll and exchange go to the host recorded in the attempt, here the EU one, whereas the account
// check goes to the host this run names.
TEST_F(ResumeTest, sendsExactlyTheProtocolsRequests) {
  // Started on one host of the environment, resumed through another.
  overrides[a1] = attemptFor(a1, euHost);
  seed(Cfg().attempt(projectA, "prod", a1, Storage::file, t0 + 300));
  script({ready, tokenReply(token), account("acct-1")});

  EXPECT_EQ(run({.host = prodHost, .resume = true}).status, Status::connected);

  const service::Attempt& a = overrides[a1];
  const auto& sent = bench.https.requests;
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, "https://app.eu.corvendale.example/api/auth/result/v0");
  EXPECT_EQ(sent[0].body,
            R"({"data":{"session_id":")" + a.session + R"(","proof":")" + a.proof + R"("}})");
  EXPECT_EQ(testkit::headerOf(sent[0], "Authorization"), "");
  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_EQ(sent[1].url, "https://login.eu.corvendale.example/token");
  // redirect_uri belongs to the attempt's host as well, since an OAuth server compares it with the
  // one the sign-in began with.
  EXPECT_EQ(sent[1].body,
            service::formEncode(
                {{"client_id", {"2e9b6c3f0a7d4e1b8c5f2a9d6e3b0c7a"}},
                 {"code", {code}},
                 {"code_verifier", {a.verifier}},
                 {"grant_type", {"authorization_code"}},
                 {"redirect_uri", {"https://app.eu.corvendale.example/api/auth/callback/v0"}}}));
  EXPECT_EQ(testkit::headerOf(sent[1], "Authorization"), "");
  EXPECT_EQ(sent[2].method, "GET");
  EXPECT_EQ(sent[2].url, "https://app.corvendale.example/api/user/getQoId/v0");
  // First use of the fresh token; it is stored after this check has passed.
  EXPECT_EQ(testkit::headerOf(sent[2], "Authorization"), "Bearer " + token);
}

struct Change {
  std::string name;
  std::string previous;  // the project's connection when the attempt started
  std::string current;   // and now
  bool changed;
};

class ConnectionChanged : public ResumeTest, public testing::WithParamInterface<Change> {};

TEST_P(ConnectionChanged, sinceTheStartEndsTheAttemptWithoutARequest) {
  const Change& c = GetParam();
  overrides[a1] = attemptFor(a1, testHost, c.previous);
  // Both connections exist in every row, so the rows differ just in what the attempt noted and
  // what the project maps to now.
  Cfg stored = Cfg().conn(c1, "test", Storage::keyring).conn(c2, "test", Storage::file);
  stored.attempt(projectA, "test", a1, Storage::file, t0 + 300);
  if (!c.current.empty()) stored.map(projectA, "test", c.current);
  seed(stored);
  // Queued for every row, though the changed ones must leave it unused: the comparison comes
  // before the poll.
  script({poll("pending")});

  const workflow::Output answer = run({.resume = true});

  if (c.changed) {
    EXPECT_EQ(answer, (workflow::Output{.status = Status::changed}));
    EXPECT_FALSE(attemptLeft(Storage::file));
    EXPECT_TRUE(bench.https.requests.empty());
  } else {
    EXPECT_EQ(answer.status, Status::pending);
    EXPECT_TRUE(attemptLeft(Storage::file));
  }
}

// In "moved" both ids are non-empty, so a test for mere presence would miss the change. "still
// none" compares an empty id with an empty id and must go on to the poll.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionChanged,
                         testing::Values(Change{"gained", "", c1, true},
                                         Change{"lost", c1, "", true},
                                         Change{"moved", c1, c2, true},
                                         Change{"kept", c1, c1, false},
                                         Change{"still none", "", "", false}),
                         ByName());

// Faults of the disk or the credential store once the service gave its final word.
struct FinalFault {
  std::string name;
  Storage storage;
  std::vector<Reply> replies;
  // Applied after seeding and scripting, just before the run it is meant to disturb.
  std::function<void(testkit::Workbench&)> inject;
  std::size_t requests;
  // True in the first row alone: there the save that ends the attempt fails, and the record is
  // removed after that save.
  bool attemptRecordLeft;
};

class ResumeStoreFault : public ResumeTest, public testing::WithParamInterface<FinalFault> {};

TEST_P(ResumeStoreFault, answersStorageErrorAndNeverUsesACodeTwice) {
  const FinalFault& c = GetParam();
  seed(Cfg().attempt(projectA, "test", a1, c.storage, t0 + 300));
  script(c.replies);
  c.inject(bench);

  // cleanupPending stays at its default, since any token written in these rows could be removed
  // within the same run.
  EXPECT_EQ(run({.resume = true}), (workflow::Output{.status = Status::storageError}));

  EXPECT_EQ(bench.https.requests.size(), c.requests);
  EXPECT_EQ(hasRecord(Record::attempt(c.storage, a1)), c.attemptRecordLeft);
  EXPECT_EQ(tokenRecords(), 0u);
  EXPECT_TRUE(onDisk().connections.empty());
}

// The count in failOn picks which save of config.json breaks: 1 ends the attempt, 2 names the new
// connection. In the first row the run stops after the poll, so the code is not exchanged at all.
// In the others the code is used up and the attempt gone, so a token already written must go too.
// The altered read is limited to the connections prefix, because the attempt's own record is read
// from the same keyring earlier.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeStoreFault,
    testing::Values(
        FinalFault{"saving the cleared attempt fails",
                   Storage::file,
                   {ready},
                   [](auto& b) { b.files.failOn(Op::rename, 1, diskFull, "config.json"); },
                   1,
                   true},
        FinalFault{"storing the token fails",
                   Storage::keyring,
                   {ready, tokenReply(token), account("a")},
                   [](auto& b) { b.keyring.failNext(KeyringOp::write, diskFull); },
                   3,
                   false},
        FinalFault{"the token read back differs",
                   Storage::keyring,
                   {ready, tokenReply(token), account("a")},
                   [](auto& b) { b.keyring.alterNextRead("{}", "qocorvendale:connections/"); },
                   3,
                   false},
        FinalFault{"reading the token back fails",
                   Storage::file,
                   {ready, tokenReply(token), account("a")},
                   [](auto& b) { b.files.failOn(Op::readSecure, 1, diskFull, "oauth.json"); },
                   3,
                   false},
        FinalFault{"saving the new connection fails: token rolled back",
                   Storage::file,
                   {ready, tokenReply(token), account("a")},
                   [](auto& b) { b.files.failOn(Op::rename, 2, diskFull, "config.json"); },
                   3,
                   false},
        FinalFault{"saving the new connection fails: keyring token rolled back",
                   Storage::keyring,
                   {ready, tokenReply(token), account("a")},
                   [](auto& b) { b.files.failOn(Op::rename, 2, diskFull, "config.json"); },
                   3,
                   false}),
    ByName());

// A credential store that stops answering right after it stored the token (its read-back gets no
// answer, nor does the removal that follows), or a token whose connection cannot be saved and
// that will not go: the fresh token is never given up on. The run answers "storage_error" with
// "cleanup_pending", and the next run that saves removes the token, so that none stays that
// config.json does not name.
struct LeftToken {
  std::string name;
  Storage storage;
  std::function<void(testkit::Workbench&)> inject;
};

class ResumeLeftToken : public ResumeTest, public testing::WithParamInterface<LeftToken> {};

TEST_P(ResumeLeftToken, aTokenTheRunCannotKeepIsRemovedByTheNextSavingRun) {
  const LeftToken& c = GetParam();
  seed(Cfg().attempt(projectA, "test", a1, c.storage, t0 + 300));
  script({ready, tokenReply(token), account("a")});
  c.inject(bench);

  EXPECT_EQ(run({.resume = true}),
            (workflow::Output{.cleanupPending = true, .status = Status::storageError}));
  EXPECT_TRUE(onDisk().connections.empty());
  EXPECT_EQ(tokenRecords(), 1u) << "the token could not go yet";

  EXPECT_EQ(run({}), (workflow::Output{.status = Status::unconfigured}))
      << "a report tries nothing";
  EXPECT_EQ(tokenRecords(), 1u);
  // Project B has no connection and no attempt, so nothing of project A is changed by this; it
  // serves as a run that saves, which is when leftovers are tried again.
  EXPECT_EQ(run({.project = projectB, .disconnect = true}),
            (workflow::Output{.status = Status::disconnected}));
  EXPECT_EQ(tokenRecords(), 0u) << "the next saving run removed it";
  // The note of leftovers must go as well once its last item is removed.
  EXPECT_FALSE(std::filesystem::exists(bench.state("leftovers.json")));
}

const Error noAnswer = Error::system(ErrorKind::other, "keyring: no answer in time");

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeLeftToken,
    testing::Values(LeftToken{"keyring frozen after the write", Storage::keyring,
                              [](auto& b) {
                                // The prefix spares the attempt's record, which the same keyring
                                // must still read and remove before the token is written. The
                                // token's read-back fails first, then the removal that should undo
                                // the write.
                                b.keyring.failNext(KeyringOp::read, noAnswer,
                                                   "qocorvendale:connections/");
                                b.keyring.failNext(KeyringOp::remove, noAnswer,
                                                   "qocorvendale:connections/");
                              }},
                    LeftToken{"connection not saved, keyring token will not go", Storage::keyring,
                              [](auto& b) {
                                // The first save ends the attempt and passes. The second, which
                                // names the connection, fails, and the rollback then meets the
                                // refused removal.
                                b.files.failOn(Op::rename, 2, diskFull, "config.json");
                                b.keyring.failNext(KeyringOp::remove, noAnswer,
                                                   "qocorvendale:connections/");
                              }},
                    LeftToken{"connection not saved, token file will not go", Storage::file,
                              [](auto& b) {
                                // The same course with a file: oauth.json is written, the second
                                // save fails, and the first try at removing the file fails too.
                                b.files.failOn(Op::rename, 2, diskFull, "config.json");
                                b.files.failOn(Op::removeFile, 1, diskFull, "oauth.json");
                              }}),
    ByName());

// The attempt's end is saved before its record is removed: a record that will not go then is
// left for a later run, and the code, already used up, still leads to the connection.
TEST_F(ResumeTest, anAttemptRecordThatWillNotGoIsLeftAndTheRunConnects) {
  seed(Cfg().attempt(projectA, "test", a1, Storage::keyring, t0 + 300));
  script({ready, tokenReply(token), account("a")});
  bench.keyring.failNext(KeyringOp::remove, diskFull, "qocorvendale:attempts/");

  const workflow::Output answer = run({.resume = true});
  EXPECT_EQ(answer.status, Status::connected);
  // Connected and cleanup pending at once: what is left over is the ended attempt's record, which
  // takes nothing from the new connection.
  EXPECT_TRUE(answer.cleanupPending);
  EXPECT_FALSE(attemptOf(onDisk(), projectA, "test"));
  EXPECT_TRUE(hasRecord(state::Record::attempt(Storage::keyring, a1)));

  EXPECT_EQ(run({.project = projectB, .disconnect = true}),
            (workflow::Output{.status = Status::disconnected}));
  EXPECT_FALSE(hasRecord(state::Record::attempt(Storage::keyring, a1)));
}

TEST_F(ResumeTest, replacingKeepsTheOldConnectionAndItsToken) {
  // The attempt notes the connection the project still maps to, so the run goes on instead of
  // answering changed.
  overrides[a1] = attemptFor(a1, testHost, c1);
  // Project B shares the old connection, so dropping it when project A gets a new one would cut
  // project B off.
  seed(Cfg()
           .conn(c1, "test", Storage::keyring)
           .map(projectA, "test", c1)
           .map(projectB, "test", c1)
           .attempt(projectA, "test", a1, Storage::file, t0 + 300));
  script({ready, tokenReply(token), account("acct-1")});

  const workflow::Output answer = run({.resume = true});

  ASSERT_EQ(answer.status, Status::connected);
  const std::string id = answer.connection;
  EXPECT_NE(id, c1);
  EXPECT_EQ(configBytes(), encoded(Cfg()
                                       .conn(c1, "test", Storage::keyring)
                                       .conn(id, "test", Storage::file)
                                       .map(projectA, "test", id)
                                       .map(projectB, "test", c1)
                                       .emptyProject(projectA)));
  // The new token follows the attempt's storage, not the old connection's: the old one stays in
  // the keyring while the new one is a file.
  EXPECT_TRUE(hasRecord(Record::token(Storage::keyring, c1)));
  EXPECT_TRUE(hasRecord(Record::token(Storage::file, id)));
}

}  // namespace
}  // namespace corvendale::workflow::test
