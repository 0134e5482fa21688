/*
 * Tests how a sign-in attempt is opened, refused, rolled back and answered a second time, through
 * full runs with scripted replies and faults. The groups follow the order of the work: a
 * successful start and its repeat, a refusal before anything is stored, a storage fault after the
 * session was opened, and a stored attempt that can no longer be used. The parameterized tests
 * compare the configuration's bytes as well as the answer, so a change on disk shows even when the
 * answer is right.
 */
#include "workflow/start.h"

#include <filesystem>
#include <functional>

#include "base/json.h"
#include "service/digest.h"
#include "testing/fake_transport.h"
#include "testing/workflow_fixture.h"

namespace corvendale::workflow::test {
namespace {

using test::PrintTo;
using testkit::Op;
using KeyringOp = testkit::FakeCredentialStore::Op;

const std::string c1 = ident("C1");
const std::string a1 = ident("A1");
const std::string s1 = ident("S1");  // the session the service opens
const Error diskFull = Error::system(ErrorKind::other, "write: no space left on device", 28);

class StartTest : public WorkflowTest {
 protected:
  // The one attempt of (P, test) on disk after a start.
  state::Pending started() {
    // A missing attempt fails the test here but still yields an empty Pending, so the caller goes
    // on without reading an empty optional.
    auto q = attemptOf(onDisk(), projectA, "test");
    EXPECT_TRUE(q);
    return q.value_or(state::Pending{});
  }
  // Searches both storages whatever the run was told to use, so a record in the wrong place is
  // found as well.
  bool anyAttemptRecord() {
    for (const auto& [target, entry] : bench.keyring.entries) {
      if (target.starts_with("qocorvendale:attempts/")) return true;
    }
    // The error_code forms do not throw: when the attempts directory does not exist, ec is set,
    // the loop is skipped and the answer is false.
    std::error_code ec;
    auto dir = std::filesystem::path(bench.state("attempts"));
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file()) return true;
    }
    return false;
  }
};

struct StartCase {
  std::string name;
  state::Config stored;
  workflow::Options opts;
  Storage storage;       // where the attempt must land
  std::string previous;  // the attempt's "previous"
};

class Starting : public StartTest, public testing::WithParamInterface<StartCase> {};

TEST_P(Starting, storesTheAttemptBeforeNamingItAndAnswersTheSameURLAgain) {
  const StartCase& c = GetParam();
  seed(c.stored);
  serveStart(s1, t0 + 600);

  const workflow::Output first = run(c.opts);

  const state::Pending q = started();
  EXPECT_TRUE(validId(q.id));
  EXPECT_EQ(q.storage, c.storage);
  EXPECT_EQ(q.expires, t0 + 600);
  auto a = storedAttempt(q);
  ASSERT_TRUE(a);
  // The run makes these two values itself, so they are known only once the record has been read.
  secrets.insert(a->verifier);
  secrets.insert(a->proof);
  EXPECT_EQ(a->host, testHost);
  EXPECT_EQ(a->session, s1);
  // The state begins with the session id and a dot, which ties it to the session; a refusal case
  // below breaks this link.
  EXPECT_EQ(a->state, s1 + "." + ident(s1 + "/state"));
  EXPECT_EQ(a->previous, c.previous);
  EXPECT_TRUE(validId(a->verifier) && validId(a->proof) && a->verifier != a->proof);
  // Looks at the raw bytes because the decoded field may not tell a missing key from an empty
  // value: without a previous connection the record must contain "previous":"" literally.
  EXPECT_NE(
      recordBytes(Record::attempt(q.storage, q.id))->find(R"("previous":")" + c.previous + "\""),
      std::string::npos);

  // Computed from the stored record, so the answered URL must match what was stored and not just
  // look right.
  const std::string url = linkOf(*a);
  EXPECT_TRUE(url.starts_with("https://login.corvendale.example/authorize?")) << url;
  EXPECT_EQ(first, (workflow::Output{.status = Status::pending,
                                     .storage = c.storage,
                                     .url = url,
                                     .expires = t0 + 600,
                                     .retry = 3}));

  // The configuration is the stored one with the new entry (and the project's maps).
  state::Config expected =
      Cfg(c.stored).emptyProject(projectA).attempt(projectA, "test", q.id, c.storage, t0 + 600);
  EXPECT_EQ(configBytes(), encoded(expected));

  // One request, and it carries only the proof's digest.
  ASSERT_EQ(bench.https.requests.size(), 1u);
  const auto& sent = bench.https.requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://test.corvendale.example/api/auth/start/v0");
  // The start request carries no token, even in the replace case, where the project already has a
  // connection.
  EXPECT_EQ(testkit::headerOf(sent, "Authorization"), "");
  EXPECT_EQ(sent.body, R"({"data":{"proof_hash":")" + service::hash(a->proof).value() + R"("}})");

  // The same run again: the same answer, no request, nothing written.
  const auto config = configBytes();
  const auto record = recordBytes(Record::attempt(q.storage, q.id)).value_or("");
  // Only 30 of the 600 seconds are gone, so the attempt is still live and the repeat is served by
  // answerAgain. The expiry must stay t0 + 600 and not move with the clock.
  bench.time.advance(std::chrono::seconds(30));
  EXPECT_EQ(run(c.opts), first);
  EXPECT_EQ(bench.https.requests.size(), 1u);
  EXPECT_EQ(configBytes(), config);
  EXPECT_EQ(recordBytes(Record::attempt(q.storage, q.id)).value_or(""), record);
}

// Storage "default" takes the configuration's default, here file. The replace case asks for file
// while c1 is in the keyring, so the attempt's storage must come from the option and not from the
// old connection.
INSTANTIATE_TEST_SUITE_P(
    Cases, Starting,
    testing::Values(StartCase{"keyring", Cfg(), {.storage = "keyring"}, Storage::keyring, ""},
                    StartCase{"file", Cfg(), {.storage = "file"}, Storage::file, ""},
                    StartCase{"default storage file",
                              Cfg().defaultStorage(Storage::file),
                              {.storage = "default"},
                              Storage::file,
                              ""},
                    StartCase{"replace keeps the previous connection",
                              Cfg().conn(c1, "test", Storage::keyring).map(projectA, "test", c1),
                              {.storage = "file", .replace = true},
                              Storage::file,
                              c1}),
    ByName());

struct Refusal {
  std::string name;
  // 0 stands for no reply at all: the transport fails to connect.
  int status;
  std::string body;
  testkit::FakeTransport::Headers headers;
  workflow::Output answer;
};

class StartRefused : public StartTest, public testing::WithParamInterface<Refusal> {};

TEST_P(StartRefused, writesNothing) {
  const Refusal& c = GetParam();
  seed(Cfg());
  const auto before = configBytes();
  if (c.status == 0) {
    bench.https.fail(Error::system(ErrorKind::other, "connect: connection refused"));
  } else {
    bench.https.reply(c.status, c.body, c.headers);
  }

  EXPECT_EQ(run({.storage = "keyring"}), c.answer);

  EXPECT_EQ(configBytes(), before);
  // The service is asked before the record is written, so a refusal leaves no record to roll back.
  EXPECT_FALSE(anyAttemptRecord());
  // One request means that a refused start is not tried again within the run, not even after 503
  // or 429.
  EXPECT_EQ(bench.https.requests.size(), 1u);
}

// The rate-limited reply names 7 seconds, and the answer repeats it. An expiry of exactly t0
// counts as already over. The last case expires at t0 + 60, so its refusal comes from the state,
// which begins with S2 while the session is S1.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartRefused,
    testing::Values(Refusal{"unreachable", 0, "", {}, {.status = Status::unavailable}},
                    Refusal{"server error", 503, "", {}, {.status = Status::unavailable}},
                    Refusal{"rate limited",
                            429,
                            "",
                            {{"Retry-After", "7"}},
                            {.status = Status::rateLimited, .retry = 7}},
                    Refusal{"unauthorized", 401, "", {}, {.status = Status::unauthorized}},
                    Refusal{"forbidden", 403, "", {}, {.status = Status::forbidden}},
                    Refusal{"session already over",
                            200,
                            R"({"data":{"session_id":")" + s1 + R"(","state":")" + s1 + "." +
                                ident("x") + R"(","expires_at":)" + std::to_string(t0) + "}}",
                            {},
                            {.status = Status::invalidResponse}},
                    Refusal{"state of another session",
                            200,
                            R"({"data":{"session_id":")" + s1 + R"(","state":")" + ident("S2") +
                                "." + ident("x") + R"(","expires_at":)" + std::to_string(t0 + 60) +
                                "}}",
                            {},
                            {.status = Status::invalidResponse}}),
    ByName());

// Faults of the disk or the credential store after the session was opened.
struct StoreFault {
  std::string name;
  std::string storage;  // the -storage value
  std::function<void(testkit::Workbench&)> inject;
  bool recordLeft;            // the attempt record stays behind (rollback could not remove it)
  bool leftForLater = false;  // ... and is noted for a later run: "cleanup_pending"
};

class StartStoreFault : public StartTest, public testing::WithParamInterface<StoreFault> {};

TEST_P(StartStoreFault, answersStorageErrorAndNeverNamesAMissingRecord) {
  const StoreFault& c = GetParam();
  seed(Cfg());
  const auto before = configBytes();
  serveStart(s1, t0 + 600);
  c.inject(bench);

  EXPECT_EQ(run({.storage = c.storage}),
            (workflow::Output{.cleanupPending = c.leftForLater, .status = Status::storageError}));

  // The file keeps its old bytes both when the save is not reached and when its rename fails.
  EXPECT_EQ(configBytes(), before);
  EXPECT_EQ(anyAttemptRecord(), c.recordLeft);
}

// A keyring record that reads back differently counts as a failed write and must not remain. The
// save faults with a working rollback end the same way, once for each storage.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartStoreFault,
    testing::Values(
        StoreFault{"keyring write fails", "keyring",
                   [](auto& b) { b.keyring.failNext(KeyringOp::write, diskFull); }, false},
        StoreFault{"keyring read back differs", "keyring",
                   [](auto& b) { b.keyring.alterNextRead("{}"); }, false},
        StoreFault{"attempt file write fails", "file",
                   [](auto& b) { b.files.failOn(Op::write, 1, diskFull, ""); }, false},
        StoreFault{"configuration save fails, keyring record rolled back", "keyring",
                   [](auto& b) { b.files.failOn(Op::rename, 1, diskFull, "config.json"); }, false},
        StoreFault{"configuration save fails, file record rolled back", "file",
                   [](auto& b) { b.files.failOn(Op::rename, 1, diskFull, "config.json"); }, false},
        StoreFault{"configuration save and the rollback's removal fail", "keyring",
                   [](auto& b) {
                     // Both faults are needed: the failed rename starts the rollback, and the
                     // failed removal then leaves the record, which sets cleanupPending.
                     b.files.failOn(Op::rename, 1, diskFull, "config.json");
                     b.keyring.failNext(KeyringOp::remove, diskFull);
                   },
                   true, true},
        StoreFault{"configuration save and the rollback's re-read fail", "file",
                   [](auto& b) {
                     b.files.failOn(Op::rename, 1, diskFull, "config.json");
                     // The first read is the run loading its configuration, the second is the
                     // rollback's. rollback returns before trying the removal, so the record stays
                     // but cleanupPending is not set.
                     b.files.failOn(Op::readSecure, 2, diskFull, "config.json");
                   },
                   true}),
    ByName());

// Answering a live attempt again loads its record; an unusable one is a storage error and stays.
struct Unusable {
  std::string name;
  std::function<void(service::Attempt&)> spoil;  // applied to the seeded attempt
  std::string rawRecord;                         // replaces the record's bytes when not empty
  bool deleted = false;                          // the keyring entry is gone
};

class AnswerAgainUnusable : public WorkflowTest, public testing::WithParamInterface<Unusable> {};

TEST_P(AnswerAgainUnusable, answersStorageErrorAndKeepsTheAttempt) {
  const Unusable& c = GetParam();
  service::Attempt a = attemptFor(a1);
  if (c.spoil) c.spoil(a);
  // Has to be set before seed, so that the altered attempt is the one stored.
  overrides[a1] = a;
  const state::Config stored = Cfg().attempt(projectA, "test", a1, Storage::keyring, t0 + 300);
  seed(stored);
  const std::string target = Record::attempt(Storage::keyring, a1).target();
  // Replaced after seeding, since a service::Attempt cannot express broken JSON or a field of the
  // wrong type.
  if (!c.rawRecord.empty()) bench.keyring.entries[target].blob = c.rawRecord;
  if (c.deleted) {
    bench.keyring.entries.erase(target);
    checkConsistency = false;
  }
  const auto before = configBytes();

  // Both routes to the attempt, asking again and resuming, need its record. The second run also
  // shows that the first did not drop the attempt.
  EXPECT_EQ(run({.storage = "keyring"}), (workflow::Output{.status = Status::storageError}));
  EXPECT_EQ(run({.resume = true}), (workflow::Output{.status = Status::storageError}));

  EXPECT_EQ(configBytes(), before);
  EXPECT_EQ(bench.keyring.entries.contains(target), !c.deleted);
  EXPECT_TRUE(bench.https.requests.empty());
}

// prodHost is a known host, but the run is for the test environment, so the attempt is refused all
// the same. One letter added to the verifier is enough to make it invalid.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerAgainUnusable,
    testing::Values(
        Unusable{"record deleted by hand", {}, "", true},
        Unusable{"record not JSON", {}, "{\"host\":", false},
        Unusable{"wrong JSON type", {}, R"({"host":1})", false},
        Unusable{"host not in the table", [](auto& a) { a.host = "evil.example"; }, "", false},
        Unusable{"host of another environment", [](auto& a) { a.host = prodHost; }, "", false},
        Unusable{"state of another session",
                 [](auto& a) { a.state = ident("other") + "." + ident("x"); }, "", false},
        Unusable{"verifier no Identifier", [](auto& a) { a.verifier += "A"; }, "", false},
        Unusable{"proof no Identifier", [](auto& a) { a.proof = "short"; }, "", false}),
    ByName());

TEST_F(StartTest, answersAgainWithTheURLOfTheStoredHostOfTheSameEnvironment) {
  // Two hosts of one environment: the attempt belongs to euHost, while the run asks for prodHost.
  // The URL must lead to the EU login page, because it is built from the stored host; building it
  // from the run's host would give a different link than the start did.
  overrides[a1] = attemptFor(a1, euHost);
  seed(Cfg().attempt(projectA, "prod", a1, Storage::file, t0 + 300));

  const auto answer = run({.host = prodHost, .storage = "file"});

  EXPECT_EQ(answer.url, linkOf(overrides[a1], euHost));
  EXPECT_TRUE(answer.url.starts_with("https://login.eu.corvendale.example/authorize?"));
  EXPECT_EQ(answer.status, Status::pending);
  EXPECT_TRUE(bench.https.requests.empty());
}

}  // namespace
}  // namespace corvendale::workflow::test
