#include <gtest/gtest.h>

#include <chrono>

#include "base/identifier.h"
#include "service/attempt.h"
#include "service/client.h"
#include "service/environment_table.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/scripted_suite.h"

namespace corvendale::service {
namespace {

using corvendale::testing::expectOutcome;
using corvendale::testing::is;
using corvendale::testing::ok;
using corvendale::testing::outcome;
using corvendale::testing::retry;

constexpr std::int64_t t0 = 1'800'000'000;

const App testApp = *Lookup("test.corvendale.example");

// Two fixed Identifiers.
std::string identifierFrom(std::uint64_t seed) {
  corvendale::testing::fake_random r(seed);
  return platform::randomIdentifier(r);
}
const std::string S = identifierFrom(7);
const std::string X = identifierFrom(8);

class signIn : public corvendale::testing::scripted_suite {
 protected:
  void SetUp() override {
    scripted_suite::SetUp();
    // A fraction of a second past t0: "now" is t0 all the same.
    time.set(t0, std::chrono::milliseconds(900));
  }
  corvendale::testing::recorded onlyRequest() {
    auto seen = server->requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? corvendale::testing::recorded{} : seen[0];
  }
  corvendale::testing::fake_clock time{t0};
  corvendale::testing::fake_random rng{42};
  client c{*https, time, rng};
};

TEST_F(signIn, startOpensASessionThatExpiresWithinTheWindow) {
  corvendale::testing::fake_random same{42};
  const std::string verifier = platform::randomIdentifier(same);
  const std::string proof = platform::randomIdentifier(same);
  auto body = [](const std::string& session, const std::string& state, const std::string& expires,
                 const std::string& interval = "5") {
    std::string members = R"("session_id":")" + session + R"(","state":")" + state + "\"";
    if (!expires.empty()) members += R"(,"expires_at":)" + expires;
    return R"({"data":{)" + members + R"(,"interval":)" + interval + "}}";
  };
  const std::string state = S + "." + X;
  auto at = [](std::int64_t offset) { return std::to_string(t0 + offset); };
  struct row {
    const char* name;
    int status;
    std::string body;
    outcome want;
    std::int64_t expires = 0;
  };
  const row rows[] = {
      {"one second ahead", 200, body(S, state, at(1)), ok, t0 + 1},
      {"630 seconds ahead", 200, body(S, state, at(630)), ok, t0 + 630},
      {"now", 200, body(S, state, at(0)), is(errors::invalid_response)},
      {"631 seconds ahead", 200, body(S, state, at(631)), is(errors::invalid_response)},
      {"in the past", 200, body(S, state, at(-10)), is(errors::invalid_response)},
      {"zero", 200, body(S, state, "0"), is(errors::invalid_response)},
      {"missing", 200, body(S, state, ""), is(errors::invalid_response)},
      {"as text", 200, body(S, state, "\"" + at(5) + "\""), is(errors::invalid_response)},
      {"interval with a fraction", 200, body(S, state, at(5), "2.5"), is(errors::invalid_response)},
      {"state of another session", 200, body(S, X + "." + X, at(5)), is(errors::invalid_response)},
      {"state without a dot", 200, body(S, S + X, at(5)), is(errors::invalid_response)},
      {"session no identifier", 200, body("s1", "s1." + X, at(5)), is(errors::invalid_response)},
      {"not wrapped", 200,
       R"({"session_id":")" + S + R"(","state":")" + state + R"(","expires_at":)" + at(5) + "}",
       is(errors::invalid_response)},
      {"rate limited", 429, "", retry(3)},
      {"refused", 403, "", is(errors::forbidden)},
  };
  for (const auto& r : rows) {
    server->reset();
    server->queue({.status = r.status, .body = r.body});
    corvendale::testing::fake_random fresh{42};
    client once{*https, time, fresh};
    auto got = once.start(testApp, "prev-id");
    expectOutcome(got, r.want, r.name);
    auto seen = onlyRequest();
    EXPECT_EQ(seen.Host, "test.corvendale.example") << r.name;
    EXPECT_EQ(seen.Method, "POST") << r.name;
    EXPECT_EQ(seen.Path, "/api/auth/start/v0") << r.name;
    EXPECT_EQ(seen.header("Authorization"), std::nullopt) << r.name;
    EXPECT_EQ(seen.Body, R"({"data":{"proof_hash":")" + hash(proof) + "\"}}") << r.name;
    if (!got) continue;
    EXPECT_EQ(got->expires, r.expires) << r.name;
    EXPECT_EQ(got->opened, (attempt{.Host = testApp.Host,
                                    .Session = S,
                                    .State = state,
                                    .Verifier = verifier,
                                    .Proof = proof,
                                    .Previous = "prev-id"}))
        << r.name;
  }
}

TEST_F(signIn, resultKnowsSevenStatusWordsExactly) {
  const attempt a{.Host = "app.eu.corvendale.example",
                  .Session = S,
                  .State = S + "." + X,
                  .Verifier = "v",
                  .Proof = "the-proof",
                  .Previous = ""};
  auto body = [](const std::string& status, const std::string& code) {
    return R"({"data":{"status":")" + status + R"(","code":")" + code + "\"}}";
  };
  struct row {
    std::string body;
    outcome want;
    std::string status = "";
    std::string code = "";
  };
  const row rows[] = {
      {body("ready", "c0de/1"), ok, "ready", "c0de/1"},
      {body("ready", ""), is(errors::invalid_response)},
      {R"({"data":{"status":"ready"}})", is(errors::invalid_response)},
      {body("Ready", "c"), is(errors::invalid_response)},
      {body("READY", "c"), is(errors::invalid_response)},
      {body("pending", ""), ok, "pending"},
      {body("denied", "c"), ok, "denied"},
      {body("expired", "c"), ok, "expired"},
      {body("invalid", ""), ok, "invalid"},
      {body("conflict", ""), ok, "conflict"},
      {body("consumed", "c"), ok, "consumed"},
      {body("", ""), is(errors::invalid_response)},
      {body("pending ", ""), is(errors::invalid_response)},
      {body("approved", "c"), is(errors::invalid_response)},
      {R"({"data":{}})", is(errors::invalid_response)},
  };
  for (const auto& r : rows) {
    server->reset();
    server->queue({.body = r.body});
    auto got = c.result(a);
    expectOutcome(got, r.want, r.body);
    auto seen = onlyRequest();
    EXPECT_EQ(seen.Host, "app.eu.corvendale.example");
    EXPECT_EQ(seen.Method, "POST");
    EXPECT_EQ(seen.Path, "/api/auth/result/v0");
    EXPECT_EQ(seen.Body, R"({"data":{"session_id":")" + S + R"(","proof":"the-proof"}})");
    if (!got) continue;
    EXPECT_EQ(got->status, r.status) << r.body;
    EXPECT_EQ(got->code, r.code) << r.body;
  }
  server->reset();
  server->queue({.status = 401});
  expectOutcome(c.result(a), is(errors::unauthorized), "401");
}

TEST_F(signIn, exchangeTradesTheCodeForASingleLineToken) {
  struct row {
    std::string body;
    outcome want;
    std::string token = "";
    int status = 200;
  };
  const row rows[] = {
      {R"({"access_token":"tok-1.2_3","token_type":"Bearer"})", ok, "tok-1.2_3"},
      {R"({"ACCESS_TOKEN":"t"})", ok, "t"},
      {R"({"access_token":"a\"b<>"})", ok, "a\"b<>"},
      {R"({"access_token":"tok\n"})", is(errors::invalid_response)},
      {R"({"access_token":"to k"})", is(errors::invalid_response)},
      {R"({"access_token":"tok\r"})", is(errors::invalid_response)},
      {R"({"access_token":"\ttok"})", is(errors::invalid_response)},
      {R"({"access_token":""})", is(errors::invalid_response)},
      {R"({"data":{"access_token":"tok"}})", is(errors::invalid_response)},
      {R"({"error":"invalid_grant"})", is(errors::invalid_response), "", 400},
  };
  for (const auto& r : rows) {
    server->reset();
    server->queue({.status = r.status, .body = r.body});
    auto got = c.exchange(testApp, "the-verifier", "the code/1");
    expectOutcome(got, r.want, r.body);
    auto seen = onlyRequest();
    EXPECT_EQ(seen.Host, "login.corvendale.example");
    EXPECT_EQ(seen.Method, "POST");
    EXPECT_EQ(seen.Path, "/token");
    EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen.header("Authorization"), std::nullopt);
    EXPECT_EQ(
        seen.Body,
        "client_id=5f0c3a9e2b7d4c1e8a6f0b3d9c2e7a14&code=the+code%2F1&code_verifier=the-verifier"
        "&grant_type=authorization_code"
        "&redirect_uri=https%3A%2F%2Ftest.corvendale.example%2Fapi%2Fauth%2Fcallback%2Fv0");
    if (got) {
      EXPECT_EQ(*got, r.token) << r.body;
    } else {
      EXPECT_EQ(got.error().text().find("tok"), std::string::npos) << got.error().text();
    }
  }
}

TEST_F(signIn, checkHasTheServiceConfirmTheAccount) {
  struct row {
    std::string body;
    std::string expected;
    outcome want;
    int status = 200;
  };
  const row rows[] = {
      {R"({"data":{"qoId":"u-1"}})", "", ok},
      {R"({"data":{"qoId":"u-1"}})", "u-1", ok},
      {R"({"data":{"QOID":"u-1"}})", "u-1", ok},
      {R"({"data":{"qoId":"u-2"}})", "u-1", is(errors::account_mismatch)},
      {R"({"data":{"qoId":"U-1"}})", "u-1", is(errors::account_mismatch)},
      {R"({"data":{"qoId":""}})", "", is(errors::account_mismatch)},
      {R"({"data":{}})", "", is(errors::account_mismatch)},
      {R"({"qoId":"u-1"})", "u-1", is(errors::account_mismatch)},
      {R"({"data":{"qoId":7}})", "", is(errors::invalid_response)},
      {"", "", is(errors::unauthorized), 401},
  };
  for (const auto& r : rows) {
    server->reset();
    server->queue({.status = r.status, .body = r.body});
    expectOutcome(c.check("app.corvendale.example", "the-token", r.expected), r.want, r.body);
    auto seen = onlyRequest();
    EXPECT_EQ(seen.Host, "app.corvendale.example");
    EXPECT_EQ(seen.Method, "GET");
    EXPECT_EQ(seen.Path, "/api/user/getQoId/v0");
    EXPECT_EQ(seen.header("Authorization"), "Bearer the-token");
    EXPECT_EQ(seen.header("Content-Type"), std::nullopt);
    EXPECT_EQ(seen.Body, "");
  }
}

TEST_F(signIn, checkWithoutATokenSendsNothing) {
  expectOutcome(c.check("app.corvendale.example", "", ""), is(errors::invalid_response), "empty");
  EXPECT_TRUE(server->connects().empty());
}

}  // namespace
}  // namespace corvendale::service
