#include "workflow/start.h"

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
const std::string A1 = ident("A1");
const std::string S1 = ident("S1");  // the session the service opens
const error diskFull = error::system(sys::other, "write: no space left on device", 28);

class StartTest : public WorkflowTest {
 protected:
  // The one attempt of (P, test) on disk after a start.
  state::pending started() {
    auto q = attemptOf(onDisk(), P, "test");
    EXPECT_TRUE(q);
    return q.value_or(state::pending{});
  }
  bool anyAttemptRecord() {
    for (const auto& [target, entry] : bench.keyring.entries) {
      if (target.starts_with("qocorvendale:attempts/")) return true;
    }
    std::error_code ec;
    auto dir = std::filesystem::path(bench.state("attempts"));
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file()) return true;
    }
    return false;
  }
};

struct startCase {
  std::string name;
  state::config stored;
  workflow::options opts;
  std::string storage;   // where the attempt must land
  std::string previous;  // the attempt's "previous"
};

class Starting : public StartTest, public ::testing::WithParamInterface<startCase> {};

TEST_P(Starting, StoresTheAttemptBeforeNamingItAndAnswersTheSameURLAgain) {
  const startCase& c = GetParam();
  seed(c.stored);
  serveStart(S1, T0 + 600);

  const workflow::output first = run(c.opts);

  const state::pending q = started();
  EXPECT_TRUE(validID(q.ID));
  EXPECT_EQ(q.Storage, c.storage);
  EXPECT_EQ(q.Expires, T0 + 600);
  auto a = storedAttempt(q);
  ASSERT_TRUE(a);
  secrets.insert(a->Verifier);
  secrets.insert(a->Proof);
  EXPECT_EQ(a->Host, testHost);
  EXPECT_EQ(a->Session, S1);
  EXPECT_EQ(a->State, S1 + "." + ident(S1 + "/state"));
  EXPECT_EQ(a->Previous, c.previous);
  EXPECT_TRUE(validID(a->Verifier) && validID(a->Proof) && a->Verifier != a->Proof);
  EXPECT_NE(recordBytes(q.Storage, "attempts", q.ID)->find(R"("previous":")" + c.previous + "\""),
            std::string::npos);

  const std::string url = linkOf(*a);
  EXPECT_TRUE(url.starts_with("https://login.corvendale.example/authorize?")) << url;
  EXPECT_EQ(
      first,
      (workflow::output{
          .Status = "pending", .Storage = c.storage, .URL = url, .Expires = T0 + 600, .Retry = 3}));

  // The configuration is the stored one with the new entry (and the project's maps).
  state::config expected =
      cfg(c.stored).emptyProject(P).attempt(P, "test", q.ID, c.storage, T0 + 600);
  EXPECT_EQ(configBytes(), encoded(expected));

  // One request, and it carries only the proof's digest.
  ASSERT_EQ(bench.https.requests.size(), 1u);
  const auto& sent = bench.https.requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://test.corvendale.example/api/auth/start/v0");
  EXPECT_EQ(testing::headerOf(sent, "Authorization"), "");
  EXPECT_EQ(sent.body, R"({"data":{"proof_hash":")" + service::hash(a->Proof) + R"("}})");

  // The same run again: the same answer, no request, nothing written.
  const auto config = configBytes();
  const auto record = recordBytes(q.Storage, "attempts", q.ID).value_or("");
  bench.time.advance(std::chrono::seconds(30));
  EXPECT_EQ(run(c.opts), first);
  EXPECT_EQ(bench.https.requests.size(), 1u);
  EXPECT_EQ(configBytes(), config);
  EXPECT_EQ(recordBytes(q.Storage, "attempts", q.ID).value_or(""), record);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Starting,
    ::testing::Values(startCase{"keyring", cfg(), {.storage = "keyring"}, "keyring", ""},
                      startCase{"file", cfg(), {.storage = "file"}, "file", ""},
                      startCase{"default storage file",
                                cfg().defaultStorage("file"),
                                {.storage = "default"},
                                "file",
                                ""},
                      startCase{"replace keeps the previous connection",
                                cfg().conn(C1, "test", "keyring").map(P, "test", C1),
                                {.storage = "file", .replace = true},
                                "file",
                                C1}),
    byName());

struct refusal {
  std::string name;
  int status;
  std::string body;
  testing::fake_transport::headers headers;
  workflow::output answer;
};

class StartRefused : public StartTest, public ::testing::WithParamInterface<refusal> {};

TEST_P(StartRefused, WritesNothing) {
  const refusal& c = GetParam();
  seed(cfg());
  const auto before = configBytes();
  if (c.status == 0) {
    bench.https.fail(error::system(sys::other, "connect: connection refused"));
  } else {
    bench.https.reply(c.status, c.body, c.headers);
  }

  EXPECT_EQ(run({.storage = "keyring"}), c.answer);

  EXPECT_EQ(configBytes(), before);
  EXPECT_FALSE(anyAttemptRecord());
  EXPECT_EQ(bench.https.requests.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartRefused,
    ::testing::Values(refusal{"unreachable", 0, "", {}, {.Status = "unavailable"}},
                      refusal{"server error", 503, "", {}, {.Status = "unavailable"}},
                      refusal{"rate limited",
                              429,
                              "",
                              {{"Retry-After", "7"}},
                              {.Status = "rate_limited", .Retry = 7}},
                      refusal{"unauthorized", 401, "", {}, {.Status = "unauthorized"}},
                      refusal{"forbidden", 403, "", {}, {.Status = "forbidden"}},
                      refusal{"session already over",
                              200,
                              R"({"data":{"session_id":")" + S1 + R"(","state":")" + S1 + "." +
                                  ident("x") + R"(","expires_at":)" + std::to_string(T0) + "}}",
                              {},
                              {.Status = "invalid_response"}},
                      refusal{"state of another session",
                              200,
                              R"({"data":{"session_id":")" + S1 + R"(","state":")" + ident("S2") +
                                  "." + ident("x") + R"(","expires_at":)" +
                                  std::to_string(T0 + 60) + "}}",
                              {},
                              {.Status = "invalid_response"}}),
    byName());

// Faults of the disk or the credential store after the session was opened.
struct storeFault {
  std::string name;
  std::string storage;
  std::function<void(testing::workbench&)> inject;
  bool recordLeft;  // the attempt record stays behind (rollback could not remove it)
};

class StartStoreFault : public StartTest, public ::testing::WithParamInterface<storeFault> {};

TEST_P(StartStoreFault, AnswersStorageErrorAndNeverNamesAMissingRecord) {
  const storeFault& c = GetParam();
  seed(cfg());
  const auto before = configBytes();
  serveStart(S1, T0 + 600);
  c.inject(bench);

  EXPECT_EQ(run({.storage = c.storage}), (workflow::output{.Status = "storage_error"}));

  EXPECT_EQ(configBytes(), before);
  EXPECT_EQ(anyAttemptRecord(), c.recordLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartStoreFault,
    ::testing::Values(
        storeFault{"keyring write fails", "keyring",
                   [](auto& b) { b.keyring.failNext(keyringOp::write, diskFull); }, false},
        storeFault{"keyring read back differs", "keyring",
                   [](auto& b) { b.keyring.alterNextRead("{}"); }, false},
        storeFault{"attempt file write fails", "file",
                   [](auto& b) { b.files.failOn(op::write, 1, diskFull, ""); }, false},
        storeFault{"configuration save fails, keyring record rolled back", "keyring",
                   [](auto& b) { b.files.failOn(op::rename, 1, diskFull, "config.json"); }, false},
        storeFault{"configuration save fails, file record rolled back", "file",
                   [](auto& b) { b.files.failOn(op::rename, 1, diskFull, "config.json"); }, false},
        storeFault{"configuration save and the rollback's removal fail", "keyring",
                   [](auto& b) {
                     b.files.failOn(op::rename, 1, diskFull, "config.json");
                     b.keyring.failNext(keyringOp::remove, diskFull);
                   },
                   true},
        storeFault{"configuration save and the rollback's re-read fail", "file",
                   [](auto& b) {
                     b.files.failOn(op::rename, 1, diskFull, "config.json");
                     b.files.failOn(op::readSecure, 2, diskFull, "config.json");
                   },
                   true}),
    byName());

// Answering a live attempt again loads its record; an unusable one is a storage error and stays.
struct unusable {
  std::string name;
  std::function<void(service::attempt&)> spoil;  // applied to the seeded attempt
  std::string rawRecord;                         // replaces the record's bytes when not empty
  bool deleted = false;                          // the keyring entry is gone
};

class AnswerAgainUnusable : public WorkflowTest, public ::testing::WithParamInterface<unusable> {};

TEST_P(AnswerAgainUnusable, AnswersStorageErrorAndKeepsTheAttempt) {
  const unusable& c = GetParam();
  service::attempt a = attemptFor(A1);
  if (c.spoil) c.spoil(a);
  overrides[A1] = a;
  const state::config stored = cfg().attempt(P, "test", A1, "keyring", T0 + 300);
  seed(stored);
  const std::string target = state::record{"keyring", "attempts", A1}.target();
  if (!c.rawRecord.empty()) bench.keyring.entries[target].blob = c.rawRecord;
  if (c.deleted) {
    bench.keyring.entries.erase(target);
    checkConsistency = false;
  }
  const auto before = configBytes();

  EXPECT_EQ(run({.storage = "keyring"}), (workflow::output{.Status = "storage_error"}));
  EXPECT_EQ(run({.resume = true}), (workflow::output{.Status = "storage_error"}));

  EXPECT_EQ(configBytes(), before);
  EXPECT_EQ(bench.keyring.entries.contains(target), !c.deleted);
  EXPECT_TRUE(bench.https.requests.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerAgainUnusable,
    ::testing::Values(
        unusable{"record deleted by hand", {}, "", true},
        unusable{"record not JSON", {}, "{\"host\":", false},
        unusable{"wrong JSON type", {}, R"({"host":1})", false},
        unusable{"host not in the table", [](auto& a) { a.Host = "evil.example"; }, "", false},
        unusable{"host of another environment", [](auto& a) { a.Host = prodHost; }, "", false},
        unusable{"state of another session",
                 [](auto& a) { a.State = ident("other") + "." + ident("x"); }, "", false},
        unusable{"verifier no Identifier", [](auto& a) { a.Verifier += "A"; }, "", false},
        unusable{"proof no Identifier", [](auto& a) { a.Proof = "short"; }, "", false}),
    byName());

TEST_F(StartTest, AnswersAgainWithTheURLOfTheStoredHostOfTheSameEnvironment) {
  overrides[A1] = attemptFor(A1, euHost);
  seed(cfg().attempt(P, "prod", A1, "file", T0 + 300));

  const auto answer = run({.host = prodHost, .storage = "file"});

  EXPECT_EQ(answer.URL, linkOf(overrides[A1], euHost));
  EXPECT_TRUE(answer.URL.starts_with("https://login.eu.corvendale.example/authorize?"));
  EXPECT_EQ(answer.Status, "pending");
  EXPECT_TRUE(bench.https.requests.empty());
}

}  // namespace
}  // namespace corvendale::workflow::test
