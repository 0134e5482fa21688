/*
 * Runs the client's four sign-in requests against a scripted server, with a fixed clock and seeded
 * random numbers so that identifiers and expiries can be predicted. The table tests clear the
 * server for each row, queue one answer, make the call, and compare both the outcome and the one
 * request the server recorded. The request is checked for refused answers too, since it is sent
 * before the answer is known. A last test shows that an empty token causes no connection at all.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/identifier.h"
#include "service/attempt.h"
#include "service/client.h"
#include "service/digest.h"
#include "service/environment_table.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/scripted_suite.h"

namespace corvendale::service {
namespace {

using testkit::expectOutcome;
using testkit::is;
using testkit::ok;
using testkit::Outcome;
using testkit::retry;

constexpr std::int64_t t0 = 1'800'000'000;

const App testApp = *lookup("test.corvendale.example");

// Two fixed Identifiers.
std::string identifierFrom(std::uint64_t seed) {
  // Equal seeds give equal identifiers, so the constants below are the same in every run.
  testkit::FakeRandom r(seed);
  return platform::randomIdentifier(r);
}
const std::string firstId = identifierFrom(7);
const std::string secondId = identifierFrom(8);

// Holds one client that the tests share; a test that depends on the random sequence makes its own.
class SignIn : public testkit::ScriptedSuite {
 protected:
  void SetUp() override {
    ScriptedSuite::SetUp();
    // A fraction of a second past t0: "now" is t0 all the same.
    time.set(t0, std::chrono::milliseconds(900));
  }
  // The count check does not end the test, so an empty record is returned when nothing was sent:
  // the caller's comparisons then fail instead of reading past the end.
  testkit::Recorded onlyRequest() {
    auto seen = server->requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? testkit::Recorded{} : seen[0];
  }
  // Members are initialized in the order of declaration, so the clock and the generator must stand
  // before the client that is built from them.
  testkit::FakeClock time{t0};
  testkit::FakeRandom rng{42};
  Client c{*https, time, rng};
};

TEST_F(SignIn, startOpensASessionThatExpiresWithinTheWindow) {
  // Repeats the draws of start() with the same seed and in the same order, verifier before proof.
  // Swapping the two draws in start() would fail the comparison of the attempts.
  testkit::FakeRandom same{42};
  const std::string verifier = platform::randomIdentifier(same);
  const std::string proof = platform::randomIdentifier(same);
  // Expiry and interval are inserted as raw JSON, so a row can pass a quoted number or 2.5. An
  // empty expiry leaves the member out.
  auto body = [](const std::string& session, const std::string& state, const std::string& expires,
                 const std::string& interval = "5") {
    std::string members = R"("session_id":")" + session + R"(","state":")" + state + "\"";
    if (!expires.empty()) members += R"(,"expires_at":)" + expires;
    return R"({"data":{)" + members + R"(,"interval":)" + interval + "}}";
  };
  const std::string state = firstId + "." + secondId;
  auto at = [](std::int64_t offset) { return std::to_string(t0 + offset); };
  struct Row {
    const char* name;
    int status;
    std::string body;
    Outcome want;
    std::int64_t expires = 0;
  };
  // The accepted expiries are the two ends of the window, t0 + 1 and t0 + 630; their neighbours t0
  // and t0 + 631 are refused. A fractional interval fails although start() never uses the value,
  // because the field decodes as an integer. A state must belong to the session it came with: the
  // one starting with secondId is refused for firstId.
  const Row rows[] = {
      {"one second ahead", 200, body(firstId, state, at(1)), ok, t0 + 1},
      {"630 seconds ahead", 200, body(firstId, state, at(630)), ok, t0 + 630},
      {"now", 200, body(firstId, state, at(0)), is(errors::invalidResponse)},
      {"631 seconds ahead", 200, body(firstId, state, at(631)), is(errors::invalidResponse)},
      {"in the past", 200, body(firstId, state, at(-10)), is(errors::invalidResponse)},
      {"zero", 200, body(firstId, state, "0"), is(errors::invalidResponse)},
      {"missing", 200, body(firstId, state, ""), is(errors::invalidResponse)},
      {"as text", 200, body(firstId, state, std::string("\"").append(at(5)).append("\"")),
       is(errors::invalidResponse)},
      {"interval with a fraction", 200, body(firstId, state, at(5), "2.5"),
       is(errors::invalidResponse)},
      {"state of another session", 200, body(firstId, secondId + "." + secondId, at(5)),
       is(errors::invalidResponse)},
      {"state without a dot", 200, body(firstId, firstId + secondId, at(5)),
       is(errors::invalidResponse)},
      {"session no identifier", 200, body("s1", "s1." + secondId, at(5)),
       is(errors::invalidResponse)},
      {"not wrapped", 200,
       R"({"session_id":")" + firstId + R"(","state":")" + state + R"(","expires_at":)" + at(5) +
           "}",
       is(errors::invalidResponse)},
      {"rate limited", 429, "", retry(3)},
      {"refused", 403, "", is(errors::forbidden)},
  };
  for (const auto& r : rows) {
    server->reset();
    server->queue({.status = r.status, .body = r.body});
    // A new generator for each row: a shared one would have moved on after the first row, and its
    // identifiers would no longer match verifier and proof.
    testkit::FakeRandom fresh{42};
    Client once{*https, time, fresh};
    auto got = once.start(testApp, "prev-id");
    expectOutcome(got, r.want, r.name);
    auto seen = onlyRequest();
    EXPECT_EQ(seen.host, "test.corvendale.example") << r.name;
    EXPECT_EQ(seen.method, "POST") << r.name;
    EXPECT_EQ(seen.path, "/api/auth/start/v0") << r.name;
    EXPECT_EQ(seen.header("Authorization"), std::nullopt) << r.name;
    // The body holds the hash and nothing else, so neither the proof nor the verifier leaves with
    // this request.
    EXPECT_EQ(seen.body, R"({"data":{"proof_hash":")" + hash(proof).value() + "\"}}") << r.name;
    if (!got) continue;
    EXPECT_EQ(got->expires, r.expires) << r.name;
    EXPECT_EQ(got->opened, (Attempt{.host = testApp.host,
                                    .session = firstId,
                                    .state = state,
                                    .verifier = verifier,
                                    .proof = proof,
                                    .previous = "prev-id"}))
        << r.name;
  }
}

TEST_F(SignIn, resultKnowsSevenStatusWordsExactly) {
  // The host differs from testApp's, which shows that result() takes it from the attempt. The
  // verifier is set but must not turn up in the request body expected below.
  const Attempt a{.host = "app.eu.corvendale.example",
                  .session = firstId,
                  .state = firstId + "." + secondId,
                  .verifier = "v",
                  .proof = "the-proof",
                  .previous = ""};
  auto body = [](const std::string& status, const std::string& code) {
    return R"({"data":{"status":")" + status + R"(","code":")" + code + "\"}}";
  };
  struct Row {
    std::string body;
    Outcome want;
    std::string status = "";
    std::string code = "";
  };
  // Words match exactly: a capital letter or a trailing space makes the answer invalid. The rows
  // that send code c with denied, expired or consumed leave the expected code empty, since a code
  // is passed on for ready alone.
  const Row rows[] = {
      {body("ready", "c0de/1"), ok, "ready", "c0de/1"},
      {body("ready", ""), is(errors::invalidResponse)},
      {R"({"data":{"status":"ready"}})", is(errors::invalidResponse)},
      {body("Ready", "c"), is(errors::invalidResponse)},
      {body("READY", "c"), is(errors::invalidResponse)},
      {body("pending", ""), ok, "pending"},
      {body("denied", "c"), ok, "denied"},
      {body("expired", "c"), ok, "expired"},
      {body("invalid", ""), ok, "invalid"},
      {body("conflict", ""), ok, "conflict"},
      {body("consumed", "c"), ok, "consumed"},
      {body("", ""), is(errors::invalidResponse)},
      {body("pending ", ""), is(errors::invalidResponse)},
      {body("approved", "c"), is(errors::invalidResponse)},
      {R"({"data":{}})", is(errors::invalidResponse)},
  };
  for (const auto& r : rows) {
    server->reset();
    server->queue({.body = r.body});
    auto got = c.result(a);
    expectOutcome(got, r.want, r.body);
    auto seen = onlyRequest();
    EXPECT_EQ(seen.host, "app.eu.corvendale.example");
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/api/auth/result/v0");
    EXPECT_EQ(seen.body, R"({"data":{"session_id":")" + firstId + R"(","proof":"the-proof"}})");
    if (!got) continue;
    EXPECT_EQ(wordOf(got->status), r.status) << r.body;
    EXPECT_EQ(got->code, r.code) << r.body;
  }
  // Stands apart because the rows carry no HTTP status. The error of call() must come through
  // unchanged.
  server->reset();
  server->queue({.status = 401});
  expectOutcome(c.result(a), is(errors::unauthorized), "401");
}

TEST_F(SignIn, exchangeTradesTheCodeForASingleLineToken) {
  struct Row {
    std::string body;
    Outcome want;
    std::string token = "";
    int status = 200;
  };
  // Member names match in any case, and quotes or angle brackets may be part of a token. The raw
  // strings keep the backslashes, so the JSON decoder turns them into real line breaks and tabs,
  // and the token check is what refuses them. A token wrapped in data is not found and counts as
  // empty.
  const Row rows[] = {
      {R"({"access_token":"tok-1.2_3","token_type":"Bearer"})", ok, "tok-1.2_3"},
      {R"({"ACCESS_TOKEN":"t"})", ok, "t"},
      {R"({"access_token":"a\"b<>"})", ok, "a\"b<>"},
      {R"({"access_token":"tok\n"})", is(errors::invalidResponse)},
      {R"({"access_token":"to k"})", is(errors::invalidResponse)},
      {R"({"access_token":"tok\r"})", is(errors::invalidResponse)},
      {R"({"access_token":"\ttok"})", is(errors::invalidResponse)},
      {R"({"access_token":""})", is(errors::invalidResponse)},
      {R"({"data":{"access_token":"tok"}})", is(errors::invalidResponse)},
      {R"({"error":"invalid_grant"})", is(errors::invalidResponse), "", 400},
  };
  for (const auto& r : rows) {
    server->reset();
    server->queue({.status = r.status, .body = r.body});
    // The space and the slash in the code show the form encoding: they are expected as + and %2F.
    auto got = c.exchange(testApp, "the-verifier", "the code/1");
    expectOutcome(got, r.want, r.body);
    auto seen = onlyRequest();
    EXPECT_EQ(seen.host, "login.corvendale.example");
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/token");
    EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.header("Authorization"), std::nullopt);
    // The fields are expected in order of their names, not in the order exchange() lists them.
    EXPECT_EQ(
        seen.body,
        "client_id=5f0c3a9e2b7d4c1e8a6f0b3d9c2e7a14&code=the+code%2F1&code_verifier=the-verifier"
        "&grant_type=authorization_code"
        "&redirect_uri=https%3A%2F%2Ftest.corvendale.example%2Fapi%2Fauth%2Fcallback%2Fv0");
    if (got) {
      EXPECT_EQ(*got, r.token) << r.body;
    } else {
      // An error must not repeat the token. The searched text is also part of the name
      // access_token, so quoting such a body would be noticed too.
      EXPECT_EQ(got.error().text().find("tok"), std::string::npos) << got.error().text();
    }
  }
}

TEST_F(SignIn, checkHasTheServiceConfirmTheAccount) {
  struct Row {
    std::string body;
    std::string expected;
    Outcome want;
    int status = 200;
  };
  // With no expected id, u-1 is accepted as it is; otherwise ids are compared exactly, so U-1 is
  // not u-1. A missing id is a mismatch, while a number in its place fails in decoding and gives
  // invalidResponse.
  const Row rows[] = {
      {R"({"data":{"qoId":"u-1"}})", "", ok},
      {R"({"data":{"qoId":"u-1"}})", "u-1", ok},
      {R"({"data":{"QOID":"u-1"}})", "u-1", ok},
      {R"({"data":{"qoId":"u-2"}})", "u-1", is(errors::accountMismatch)},
      {R"({"data":{"qoId":"U-1"}})", "u-1", is(errors::accountMismatch)},
      {R"({"data":{"qoId":""}})", "", is(errors::accountMismatch)},
      {R"({"data":{}})", "", is(errors::accountMismatch)},
      {R"({"qoId":"u-1"})", "u-1", is(errors::accountMismatch)},
      {R"({"data":{"qoId":7}})", "", is(errors::invalidResponse)},
      {"", "", is(errors::unauthorized), 401},
  };
  for (const auto& r : rows) {
    server->reset();
    server->queue({.status = r.status, .body = r.body});
    expectOutcome(c.check("app.corvendale.example", "the-token", r.expected), r.want, r.body);
    auto seen = onlyRequest();
    EXPECT_EQ(seen.host, "app.corvendale.example");
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/api/user/getQoId/v0");
    EXPECT_EQ(seen.header("Authorization"), "Bearer the-token");
    // A GET without a body announces no content type.
    EXPECT_EQ(seen.header("Content-Type"), std::nullopt);
    EXPECT_EQ(seen.body, "");
  }
}

TEST_F(SignIn, checkWithoutATokenSendsNothing) {
  expectOutcome(c.check("app.corvendale.example", "", ""), is(errors::invalidResponse), "empty");
  // Looks at connections rather than requests: the refusal must come before the client even
  // reaches for the server.
  EXPECT_TRUE(server->connects().empty());
}

}  // namespace
}  // namespace corvendale::service
