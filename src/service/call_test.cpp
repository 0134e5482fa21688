/*
 * Drives Client::call against a scripted server and checks which named error, decoded value or
 * wire form comes out. A test queues answers, sends through the fixture's client, compares the
 * result with an Outcome and often looks at what the server recorded. Loops that queue an answer
 * per row reset the server first, so that an unread answer or an earlier request does not count
 * for the next row. A second fixture, ClientTrust, sets up a server of its own whose certificate
 * is not trusted.
 */
#include "service/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/fake_trace.h"
#include "testing/scripted_suite.h"

namespace corvendale::service {
namespace {

using std::chrono::seconds;
using testkit::expectOutcome;
using testkit::is;
using testkit::ok;
using testkit::Outcome;
using testkit::retry;

// Friday 15 January 2027, 08:00:00 GMT, in Unix seconds. The Retry-After date in mapsEachStatus is
// written against it, so the two must change together.
constexpr std::int64_t t0 = 1'800'000'000;

// A record to decode status-200 bodies into.
struct Probe {
  std::string name;
  static constexpr auto jsonFields() { return std::tuple{json::Field{"name", &Probe::name}}; }
  bool operator==(const Probe&) const = default;
};

// Gives each test a new client with its clock at t0; server, env and https come from
// ScriptedSuite.
class ClientCall : public testkit::ScriptedSuite {
 protected:
  // Sends a GET without a token. The path is appended to the host as it stands, so it has to begin
  // with a slash.
  corvendale::Result<void> get(Probe& out, std::string_view path = "/api/x") {
    return c.call("https://test.corvendale.example" + std::string(path), NoBody{}, "", out);
  }
  testkit::FakeClock time{t0};
  testkit::FakeRandom rng;
  Client c{*https, time, rng};
};

TEST_F(ClientCall, mapsEachStatus) {
  struct Row {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Outcome want;
    std::string name = "";  // the decoded field on success
  };
  // mapStatus decodes the body for 200 alone, so 201 and 400 fail even with a good record. The
  // rows 499 and 500 stand on either side of the border between invalid_response and unavailable.
  // A 429 without the header gives the least delay, 3 s, and the date row gives 1001 + 1 = 1002.
  const Row rows[] = {
      {200, {}, R"({"name":"n"})", ok, "n"},
      {200, {}, R"({"NAME":"u","other":[1,{"x":2}]})", ok, "u"},
      {200, {}, "", is(errors::invalidResponse)},
      {200, {}, "not json", is(errors::invalidResponse)},
      {200, {}, R"({"name":1})", is(errors::invalidResponse)},
      {200, {}, R"({"name":"n"} x)", is(errors::invalidResponse)},
      {201, {}, R"({"name":"n"})", is(errors::invalidResponse)},
      {204, {}, "", is(errors::invalidResponse)},
      {302,
       {{"Location", "https://test.corvendale.example/api/x"}},
       "",
       is(errors::invalidResponse)},
      {400, {}, R"({"name":"n"})", is(errors::invalidResponse)},
      {404, {}, "", is(errors::invalidResponse)},
      {499, {}, "", is(errors::invalidResponse)},
      {401, {}, R"({"name":"n"})", is(errors::unauthorized)},
      {403, {}, "", is(errors::forbidden)},
      {429, {}, "", retry(3)},
      {429, {{"retry-after", "120"}}, "", retry(120)},
      {429, {{"Retry-After", "Fri, 15 Jan 2027 08:16:41 GMT"}}, "", retry(1002)},  // 1001 s ahead
      {500, {}, R"({"name":"n"})", is(errors::unavailable)},
      {503, {}, "", is(errors::unavailable)},
      {599, {}, "", is(errors::unavailable)},
  };
  for (const auto& r : rows) {
    server->reset();
    server->queue({.status = r.status, .headers = r.headers, .body = r.body});
    server->queue({.body = R"({"name":"second"})"});  // only a followed redirect would get it
    Probe out;
    std::string name = std::to_string(r.status) + " " + r.body;
    auto got = get(out);
    expectOutcome(got, r.want, name);
    if (got) {
      EXPECT_EQ(out.name, r.name) << name;
    }
    EXPECT_EQ(server->requests().size(), 1u) << name;
  }
}

// An answer that cannot be decoded is invalid_response; the trace names the request it
// answers, the offset of the fault and what was expected there, never a byte of the body.
TEST_F(ClientCall, anUndecodableAnswerIsNamedInTheTraceWithoutItsBytes) {
  testkit::FakeTrace trace;
  Client traced{*https, time, rng, trace};
  const struct {
    std::string body;
    // Offset 21 is the end of the first body: 9 characters up to the value's opening quote plus
    // the 12 of its text. In the second body the array opens at offset 8.
    std::string line;
  } rows[] = {
      {R"({"name":"secret-token)",
       "error: answer of GET test.corvendale.example/api/x: malformed text at byte offset 21: "
       "expected '\"' to end the string"},
      {R"({"name":["secret"]})",
       "error: answer of GET test.corvendale.example/api/x: value of the wrong type at byte "
       "offset 8: expected a string"},
  };
  for (const auto& r : rows) {
    server->reset();
    trace.lines.clear();
    server->queue({.body = r.body});
    Probe out;
    // The query holds the word too, so the last loop also shows that the trace leaves the query
    // out.
    auto got = traced.call("https://test.corvendale.example/api/x?state=secret", NoBody{}, "", out);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(errors::invalidResponse));
    EXPECT_NE(std::ranges::find(trace.lines, r.line), trace.lines.end()) << r.body;
    for (const auto& l : trace.lines) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
  }
}

TEST_F(ClientCall, decodesABodyUpTo65536BytesOnly) {
  // Valid JSON of exactly the given length: a long text, or a short record and white space, whose
  // first 65,536 bytes are valid JSON too.
  enum class Fill { text, space };
  // n must be at least 12, the length of the short record, or the unsigned subtraction wraps. For
  // text, 9 characters of head and 2 at the end leave n - 11 letters, 65,525 of them for n =
  // 65,536.
  auto sized = [](std::size_t n, Fill f) {
    if (f == Fill::space) return R"({"name":"n"})" + std::string(n - 12, ' ');
    std::string head = R"({"name":")";
    return head + std::string(n - head.size() - 2, 'a') + "\"}";
  };
  struct Row {
    std::size_t size;
    Fill f;
    Outcome want;
  };
  // Above the limit the rows filled with spaces matter most: cut at 65,536 bytes they would still
  // decode, so it takes the length check to refuse them.
  const Row rows[] = {{65535, Fill::text, ok},
                      {65536, Fill::text, ok},
                      {65536, Fill::space, ok},
                      {65537, Fill::text, is(errors::invalidResponse)},
                      {65537, Fill::space, is(errors::invalidResponse)},
                      {65538, Fill::space, is(errors::invalidResponse)},
                      {200000, Fill::space, is(errors::invalidResponse)}};
  for (const auto& r : rows) {
    server->reset();
    server->queue({.body = sized(r.size, r.f)});
    Probe out;
    expectOutcome(get(out), r.want, std::to_string(r.size));
  }

  // The client stops reading: the server never gets to send the whole of a huge body.
  server->reset();
  server->queue({.repeat = std::size_t{256} << 20});
  Probe out;
  expectOutcome(get(out), is(errors::invalidResponse), "huge");
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].complete);
  // Bytes buffered on the way let the server write more than the client reads, so the bound is a
  // loose 32 MiB and not the client's read limit of 65,537 bytes.
  EXPECT_LT(seen[0].written, std::int64_t{32} << 20);
}

TEST_F(ClientCall, aBodyThatBreaksOffIsUnavailableWhateverTheStatus) {
  // The transport reports a cut body as an error, so send returns before mapStatus and the status
  // is not looked at; otherwise 401 would give unauthorized and 404 invalid_response.
  for (int status : {200, 401, 403, 429, 404}) {
    server->reset();
    server->queue({.status = status, .body = R"({"name":"cut off here"})", .breakAfter = 5});
    Probe out;
    expectOutcome(get(out), is(errors::unavailable), std::to_string(status));
  }
}

TEST_F(ClientCall, anAnswerThatIsNoHttpResponseIsUnavailable) {
  // Among them answers cut off within their header block, which must not count as a 401 or a
  // 429 without a body.
  for (const char* raw : {"not http\r\n\r\n", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n",
                          "HTTP/1.1 401 Unauthorized\r\nX-A: b\r\n", "HTTP/1.1 401 \xff\r\nbroken",
                          "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 100\r\n"}) {
    server->reset();
    server->queue({.raw = raw});
    Probe out;
    // Unavailable shows that the transport itself failed: a status of 20 passed on to mapStatus
    // would come out as invalid_response.
    expectOutcome(get(out), is(errors::unavailable), raw);
  }
}

TEST_F(ClientCall, sendsEachRequestKindInItsWireForm) {
  struct Row {
    const char* name;
    // call is a template over the request value, so each row wraps its own call. The value's type
    // picks the encodeRequest overload, and with it the method and the content type.
    std::function<corvendale::Result<void>(Client&, Probe&)> send;
    const char* method;
    const char* path;
    std::vector<std::string> headers;  // every header the server sees, in any order
    std::optional<std::string> contentType;
    std::optional<std::string> authorization;
    std::string body;
  };
  const std::string base = "https://test.corvendale.example";
  const Row rows[] = {
      {"get",
       [&](Client& cl, Probe& out) {
         return cl.call(base + "/api/user/getQoId/v0", NoBody{}, "", out);
       },
       "GET",
       "/api/user/getQoId/v0",
       {"Host"},
       std::nullopt,
       std::nullopt,
       ""},
      {"get with token",
       [&](Client& cl, Probe& out) {
         return cl.call(base + "/api/a?b=c", NoBody{}, "tok.en-1", out);
       },
       "GET",
       "/api/a?b=c",
       {"Authorization", "Host"},
       std::nullopt,
       "Bearer tok.en-1",
       ""},
      {"form",
       [&](Client& cl, Probe& out) {
         // The map sorts its keys, so client_id leads the body whatever the order here, and "a
         // b&c" becomes a+b%26c.
         FormValues form{
             {"grant_type", {"authorization_code"}}, {"client_id", {"c1"}}, {"code", {"a b&c"}}};
         return cl.call(base + "/token", form, "", out);
       },
       "POST",
       "/token",
       {"Content-Length", "Content-Type", "Host"},
       "application/x-www-form-urlencoded",
       std::nullopt,
       "client_id=c1&code=a+b%26c&grant_type=authorization_code"},
      {"json",
       [&](Client& cl, Probe& out) {
         return cl.call(base + "/api/auth/start/v0", oauthstart::Request{.proofHash = "<a&b>\"/"},
                        "", out);
       },
       "POST",
       "/api/auth/start/v0",
       {"Content-Length", "Content-Type", "Host"},
       "application/json",
       std::nullopt,
       R"({"data":{"proof_hash":"\u003ca\u0026b\u003e\"/"}})"},
      {"json with token",
       [&](Client& cl, Probe& out) {
         return cl.call(base + "/api/auth/result/v0",
                        oauthresult::Request{.sessionId = "s", .proof = "p"}, "t", out);
       },
       "POST",
       "/api/auth/result/v0",
       {"Authorization", "Content-Length", "Content-Type", "Host"},
       "application/json",
       "Bearer t",
       R"({"data":{"session_id":"s","proof":"p"}})"},
  };
  for (const auto& r : rows) {
    server->reset();
    server->queue({.body = R"({"name":"n"})"});
    Probe out;
    auto got = r.send(c, out);
    ASSERT_TRUE(got) << r.name << ": " << got.error().text();
    auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u) << r.name;
    EXPECT_EQ(seen[0].host, "test.corvendale.example");
    EXPECT_EQ(seen[0].method, r.method) << r.name;
    EXPECT_EQ(seen[0].path, r.path) << r.name;
    auto names = seen[0].headerNames();
    // The rows list their header names in byte order, so the names seen are sorted the same way
    // before the exact comparison. A new row must keep to that order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, r.headers) << r.name;  // so no Accept, Expect, User-Agent, Cookie, ...
    // A row with nullopt demands that the header is absent, not merely empty.
    EXPECT_EQ(seen[0].header("Content-Type"), r.contentType) << r.name;
    EXPECT_EQ(seen[0].header("Authorization"), r.authorization) << r.name;
    EXPECT_EQ(seen[0].body, r.body) << r.name;
  }
}

TEST_F(ClientCall, refusesARequestThatCannotBeBuiltWithoutSendingIt) {
  for (const char* url : {"http://test.corvendale.example/api/x", "ftp://test.corvendale.example/x",
                          "//test.corvendale.example/x", "https://test corvendale/x"}) {
    Probe out;
    // The transport reports these as invalidArgument, which send turns into invalid_response; its
    // other errors become unavailable.
    expectOutcome(c.call(url, NoBody{}, "", out), is(errors::invalidResponse), url);
  }
  Probe out;
  // The token goes into the Authorization header, where a line break would end the field and start
  // another.
  expectOutcome(c.call("https://test.corvendale.example/x", NoBody{}, "line\nbreak", out),
                is(errors::invalidResponse), "token with a line break");
  EXPECT_TRUE(server->connects().empty());
}

TEST_F(ClientCall, anEncodedBodyIsNotDecodedForIt) {
  // The client asks for no encoding and takes the body as JSON text just as it arrives, so
  // compressed bytes fail to decode.
  server->queue({.body = R"({"name":"zipped"})", .gzip = true});
  Probe out;
  expectOutcome(get(out), is(errors::invalidResponse), "gzip");
  EXPECT_EQ(server->requests().at(0).header("Accept-Encoding"), std::nullopt);
}

TEST_F(ClientCall, aServerThatCannotBeReachedIsUnavailable) {
  // Relies on nothing listening on port 1 of the loopback address. The variable changes after c
  // was built, so it counts only if the transport reads it at request time.
  env.variables["HTTPS_PROXY"] = "http://127.0.0.1:1";
  Probe out;
  expectOutcome(get(out), is(errors::unavailable), "no proxy");
  // With the scripted proxy back in place, the next failure comes from its refusal and not from a
  // missing proxy.
  env.variables = server->transportVariables();
  Probe other;  // a host the proxy refuses
  expectOutcome(c.call("https://elsewhere.example/x", NoBody{}, "", other), is(errors::unavailable),
                "refused");
}

// A proxy that refuses the tunnel, or wants credentials, has not let the request reach the
// service: its answer is no forbidden or invalid answer of the service, but the service out of
// reach.
TEST_F(ClientCall, aProxysOwnAnswerIsUnavailable) {
  for (const auto& answer : testkit::proxyOwnAnswers) {
    server->reset();
    server->answerConnect(answer);
    Probe out;
    expectOutcome(get(out), is(errors::unavailable), std::to_string(answer.status));
    EXPECT_TRUE(server->requests().empty());
  }
}

// The one test that waits for the whole-request bound.
TEST_F(ClientCall, aServerThatNeverAnswersIsUnavailableAfterTheBound) {
  server->queue({.never = true});
  Probe out;
  // Real time, since the fake clock does not show how long the call blocked.
  auto began = std::chrono::steady_clock::now();
  auto got = get(out);
  auto took = std::chrono::steady_clock::now() - began;
  expectOutcome(got, is(errors::unavailable), "never");
  // The lower bound allows one second of slack. The upper one is fixed, so a requestTimeout of 60
  // s or more would need it raised.
  EXPECT_GE(took, platform::requestTimeout - seconds(1));
  EXPECT_LT(took, seconds(60));
}

// A stand-in whose certificate for the test host no trusted authority signed.
class ClientTrust : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = testkit::ScriptedServer::start({.untrusted = {"test.corvendale.example"}});
  }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override { env.variables = server->transportVariables(); }

  static inline std::unique_ptr<testkit::ScriptedServer> server;
  testkit::FakeEnvironment env;
  // Built from env and dereferenced by c, so the order env, https, c must stay. SetUp fills env
  // only afterwards, so the transport has to refer to env and not to what it held at construction.
  std::unique_ptr<platform::Transport> https = platform::systemTransport(env);
  testkit::FakeClock time;
  testkit::FakeRandom rng;
  Client c{*https, time, rng};
};

TEST_F(ClientTrust, aCertificateOfAnUnknownAuthorityIsUnavailable) {
  // A 200 with a good record: if the certificate were accepted, the call would succeed and the
  // test would fail.
  server->queue({.body = R"({"name":"n"})"});
  Probe out;
  testkit::expectOutcome(c.call("https://test.corvendale.example/x", NoBody{}, "a-token", out),
                         testkit::is(errors::unavailable), "untrusted");
  EXPECT_TRUE(server->requests().empty());  // not even the token was sent
}

}  // namespace
}  // namespace corvendale::service
