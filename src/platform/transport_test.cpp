// The cases every transport must pass, run against the one the build holds (libcurl on POSIX,
// WinHTTP on Windows) over real TLS through the scripted stand-in. Where the two are held to
// different answers, a row or a check names the platform it is for.

#include "platform/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/system.h"
#include "testing/fake_trace.h"
#include "testing/scripted_server.h"
#include "testing/scripted_suite.h"

namespace corvendale::platform {
namespace {

using testkit::Platform;
using testkit::thisPlatform;

using Transport = testkit::TransportSuite;

const std::string host = "https://app.eu.corvendale.example";

// Header names as compared: in the order sent on POSIX; on Windows sorted (WinHTTP puts its own
// framing first) and without Connection, which says how the connection ends and varies between
// WinHTTP's versions.
std::vector<std::string> comparable(std::vector<std::string> names) {
  if (thisPlatform == Platform::windows) {
    std::erase(names, "Connection");
    std::sort(names.begin(), names.end());
  }
  return names;
}

// Whether a row holds for the transport of this build.
enum class On { both, posix, windows };
bool holds(On on) {
  return on == On::both || (on == On::posix) == (thisPlatform == Platform::posix);
}

TEST_F(Transport, returnsStatusHeadersAndBodyOfTheAnswer) {
  server->queue({.status = 201,
                 .headers = {{"X-One", "a"}, {"x-two", " b "}, {"X-ONE", "c"}},
                 .body = std::string("he\0llo", 6)});
  auto got = get(host + "/p/q?r=1&s=%2F");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 201);
  EXPECT_EQ(got->header("x-one"), "a");
  EXPECT_EQ(got->header("X-Two"), "b");
  EXPECT_EQ(got->header("X-Three"), "");
  EXPECT_EQ(got->body, std::string("he\0llo", 6));
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].host, "app.eu.corvendale.example");
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/p/q?r=1&s=%2F");
}

// libcurl adds "Accept: */*" to every request, "Expect: 100-continue" to large bodies and a form
// Content-Type to every POST; WinHTTP would add a User-Agent for a named agent, "Accept-Encoding"
// with decompression, and cookies and credentials of the user. Only the protocol's own framing
// may reach the server.
TEST_F(Transport, addsNoHeaderOfItsOwn) {
  struct Row {
    const char* name;
    Request r;
    std::vector<std::string> names;  // as the server sees them, in order
    On on = On::both;
  };
  const std::string large(2 * 1024 * 1024, 'v');
  const Row rows[] = {
      {"get", {.method = "GET", .url = host + "/a"}, {"Host"}},
      {"post without type",
       {.method = "POST", .url = host + "/b", .body = "k=v"},
       {"Host", "Content-Length"}},
      {"large post",
       {.method = "POST",
        .url = host + "/c",
        .headers = {{"Content-Type", "text/plain"}, {"Authorization", "Bearer t"}},
        .body = large},
       {"Host", "Content-Type", "Authorization", "Content-Length"}},
      {"empty value",
       {.method = "GET", .url = host + "/d", .headers = {{"X-Empty", ""}}},
       {"Host", "X-Empty"},
       On::posix},
  };
  for (const auto& r : rows) {
    if (!holds(r.on)) continue;
    server->reset();
    server->queue({.body = "{}"});
    auto got = https->send(r.r, 100);
    ASSERT_TRUE(got) << r.name << ": " << got.error().text();
    auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u) << r.name;
    EXPECT_EQ(comparable(seen[0].headerNames()), comparable(r.names)) << r.name << "\n"
                                                                      << seen[0].headerLines;
    EXPECT_EQ(seen[0].method, r.r.method) << r.name;
    EXPECT_EQ(seen[0].body, r.r.body) << r.name;
  }
}

TEST_F(Transport, returnsARedirectWithoutFollowingIt) {
  server->queue({.status = 302, .headers = {{"Location", host + "/elsewhere"}}});
  server->queue({.body = "{}"});
  auto got = get(host + "/start");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 302);
  EXPECT_EQ(got->header("Location"), host + "/elsewhere");
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(Transport, neitherKeepsNorSendsCookiesNorCredentials) {
  server->queue({.headers = {{"Set-Cookie", "sid=s3cret; Path=/; Secure"}}, .body = "{}"});
  server->queue({.status = 401, .headers = {{"WWW-Authenticate", "Negotiate"}}});
  server->queue({.body = "{}"});
  ASSERT_TRUE(get(host + "/one"));
  auto challenged = get(host + "/two");
  ASSERT_TRUE(challenged) << challenged.error().text();
  EXPECT_EQ(challenged->status, 401) << "the challenge comes back as it is";
  ASSERT_TRUE(get(host + "/three"));
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.header("Cookie"), std::nullopt) << r.path;
    EXPECT_EQ(r.header("Authorization"), std::nullopt) << r.path;
  }
}

TEST_F(Transport, handsOverAnEncodedBodyAsItCame) {
  server->queue({.body = "{\"a\":1}", .gzip = true});
  auto got = get(host + "/z");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->header("Content-Encoding"), "gzip");
  ASSERT_GE(got->body.size(), 2u);
  EXPECT_EQ(got->body.substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(server->requests().at(0).header("Accept-Encoding"), std::nullopt);
}

TEST_F(Transport, refusesWhatIsNoHttpsRequestBeforeSendingIt) {
  struct Row {
    const char* name;
    Request r;
    On on = On::both;
  };
  const Row rows[] = {
      {"http", {.method = "GET", .url = "http://test.corvendale.example/x"}},
      {"upper-case http", {.method = "GET", .url = "HTTP://test.corvendale.example/x"}},
      {"ftp", {.method = "GET", .url = "ftp://test.corvendale.example/x"}},
      {"file", {.method = "GET", .url = "file:///etc/passwd"}, On::posix},
      {"file", {.method = "GET", .url = "file:///C:/Windows/win.ini"}, On::windows},
      {"no scheme", {.method = "GET", .url = "test.corvendale.example/x"}},
      {"empty", {.method = "GET", .url = ""}},
      {"white space", {.method = "GET", .url = "https://test.corvendale.example/a b"}},
      {"bad host", {.method = "GET", .url = "https://test corvendale/x"}},
      {"user in URL",
       {.method = "GET", .url = "https://u:p@test.corvendale.example/x"},
       On::windows},
      {"NUL",
       {.method = "GET", .url = std::string("https://test.corvendale.example/\0", 33)},
       On::windows},
      {"other method", {.method = "PUT", .url = host + "/x"}},
      {"header with line break",
       {.method = "GET", .url = host + "/x", .headers = {{"Authorization", "Bearer a\r\nX-B: c"}}}},
      {"header name with colon", {.method = "GET", .url = host + "/x", .headers = {{"A:B", "c"}}}},
  };
  for (const auto& r : rows) {
    if (!holds(r.on)) continue;
    auto got = https->send(r.r, 100);
    ASSERT_FALSE(got) << r.name;
    EXPECT_EQ(got.error().kind(), ErrorKind::invalidArgument)
        << r.name << ": " << got.error().text();
  }
  EXPECT_TRUE(server->connects().empty());
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(Transport, readsTheBodyOnlyUpToTheLimit) {
  struct Row {
    std::size_t size;
    std::size_t limit;
    On on = On::both;
  };
  const Row rows[] = {{0, 100, On::windows}, {100, 100},     {101, 100},
                      {65537, 65537},        {65538, 65537}, {1 << 20, 10}};
  for (const auto& r : rows) {
    if (!holds(r.on)) continue;
    server->reset();
    server->queue({.repeat = r.size});
    auto got = get(host + "/big", r.limit);
    ASSERT_TRUE(got) << r.size << ": " << got.error().text();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, std::string(std::min(r.size, r.limit), 'x')) << r.size;
  }
}

// A body whose limit falls on the end of a chunk, from a server that then closes the connection
// without ending the body: the limit is reached, so nothing more is read and nothing fails.
TEST_F(Transport, stopsAtTheLimitWhenItFallsOnAChunksEnd) {
  for (int status : {200, 401, 429}) {
    char size[16];
    std::snprintf(size, sizeof size, "%x", 65537);
    server->reset();
    server->queue({.raw = "HTTP/1.1 " + std::to_string(status) +
                          " X\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" +
                          std::string(65537, 'x') + "\r\n"});
    auto got = get(host + "/edge");
    ASSERT_TRUE(got) << status << ": " << got.error().text();
    EXPECT_EQ(got->status, status);
    EXPECT_EQ(got->body.size(), 65537u) << status;
  }
}

// Fields of a chunked body's trailer arrive after the body: they are not the answer's headers.
TEST_F(Transport, takesNoHeaderFromTheTrailer) {
  server->queue({.raw = "HTTP/1.1 429 Too Many\r\nTransfer-Encoding: chunked\r\nX-Kept: 1\r\n\r\n"
                        "5\r\nhello\r\n0\r\nRetry-After: 500\r\nX-Kept: 2\r\n\r\n"});
  auto got = get(host + "/trailer");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 429);
  EXPECT_EQ(got->body, "hello");
  EXPECT_EQ(got->header("Retry-After"), "");
  EXPECT_EQ(got->header("X-Kept"), "1");
}

TEST_F(Transport, stopsReadingAHugeBody) {
  const std::size_t huge = std::size_t{256} << 20;
  server->queue({.repeat = huge});
  auto got = get(host + "/huge");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->body.size(), 65537u);
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].complete);
  // What the connection took: the limit plus what socket and TLS buffers hold, far from all.
  EXPECT_LT(seen[0].written, std::int64_t{32} << 20) << seen[0].written;
}

TEST_F(Transport, failsOnABodyThatBreaksOff) {
  server->queue({.body = std::string(1000, 'b'), .breakAfter = 10});
  auto got = get(host + "/cut");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::other);
  EXPECT_EQ(got.error().text().find("corvendale"), std::string::npos) << got.error().text();
}

// The request has gone out by then, so an answer that is no HTTP response, or one cut off within
// its header block, is a failure on the way, never a request that could not be built.
TEST_F(Transport, failsOnAnAnswerThatIsNoHttpResponse) {
  struct Row {
    const char* raw;
    On on = On::both;
  };
  const Row rows[] = {
      {"garbage\r\n\r\n"},
      {"HTTP/1.1 abc OK\r\n\r\n"},
      {"HTTP/1.1 1000 X\r\nContent-Length: 0\r\n\r\n"},
      {"HTTP/1.1 099 X\r\nContent-Length: 0\r\n\r\n", On::posix},
      {"HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n", On::windows},
      {"HTTP/2.5 200 OK\r\nContent-Length: 0\r\n\r\n", On::posix},
      {"HTTP/1.1 200 OK\r\nX-A: b\r\n"},
      {"HTTP/1.1 200 OK", On::posix},
      {"HTTP/1.1 401 Unauthorized\r\n", On::windows},
  };
  for (const auto& r : rows) {
    if (!holds(r.on)) continue;
    server->reset();
    server->queue({.raw = r.raw});
    auto got = get(host + "/x");
    ASSERT_FALSE(got) << r.raw;
    EXPECT_EQ(got.error().kind(), ErrorKind::other) << r.raw << got.error().text();
    // libcurl sends the request once; how often WinHTTP tries again is its own affair.
    if (thisPlatform == Platform::posix) {
      EXPECT_EQ(server->requests().size(), 1u) << r.raw;
    }
  }
}

// The proxy's own answer to the tunnel request never came from the service: a refusal or a
// demand for credentials by the proxy is a failure on the way, whatever its status says. The
// service's own answer with the same status, through the tunnel, still comes back as it is.
TEST_F(Transport, takesNoAnswerOfTheProxyForTheService) {
  for (const auto& answer : testkit::proxyOwnAnswers) {
    SCOPED_TRACE(answer.status);
    server->reset();
    server->answerConnect(answer);
    https = systemTransport(env);  // a tunnel of its own: no connection kept from the last row
    auto got = get(host + "/x");
    ASSERT_FALSE(got) << "taken as the service's " << got->status;
    EXPECT_EQ(got.error().kind(), ErrorKind::other) << got.error().text();
    EXPECT_EQ(server->connects(), std::vector<std::string>{"app.eu.corvendale.example:443"});
    EXPECT_TRUE(server->requests().empty());

    server->queue({.status = answer.status, .body = "{}"});
    auto theirs = get(host + "/x");
    ASSERT_TRUE(theirs) << theirs.error().text();
    EXPECT_EQ(theirs->status, answer.status);
  }
}

// A proxy that wants credentials gets those of the proxy URL, percent-decoded, and the tunnel
// is used; the service behind it never sees them, and the trace never names the password.
// Credentials the proxy does not take leave the request failed on the way.
TEST_F(Transport, givesTheProxyTheCredentialsOfItsUrl) {
  const std::string proxy = "127.0.0.1:" + std::to_string(server->proxyPort());
  struct Row {
    const char* name;
    std::string url;  // of the proxy
    bool taken;
  };
  const Row rows[] = {
      {"user and password", "http://corvendale:pr0xy-s3cret@" + proxy, true},
      {"percent-encoded", "http://corvendale:pr0xy%40s3cret%2F@" + proxy, true},
      {"without a scheme", "corvendale:pr0xy-s3cret@" + proxy, true},
      {"the wrong password", "http://corvendale:wr0ng-s3cret@" + proxy, false},
      {"none", "http://" + proxy, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    server->reset();
    server->requireProxyCredentials(
        "corvendale", std::string(r.name) == "percent-encoded" ? "pr0xy@s3cret/" : "pr0xy-s3cret");
    env.variables["HTTPS_PROXY"] = r.url;
    server->queue({.body = "{}"});
    testkit::FakeTrace trace;
    auto traced = systemTransport(env, trace);
    auto got = traced->send({.method = "GET", .url = host + "/x"}, 65537);
    ASSERT_EQ(trace.lines.size(), 1u);
    EXPECT_EQ(trace.lines[0].find("s3cret"), std::string::npos) << trace.lines[0];
    if (!r.taken) {
      ASSERT_FALSE(got) << "taken as the service's " << got->status;
      EXPECT_EQ(got.error().kind(), ErrorKind::other) << got.error().text();
      EXPECT_EQ(got.error().text().find("s3cret"), std::string::npos) << got.error().text();
      EXPECT_TRUE(server->requests().empty());
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->status, 200);
    auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Proxy-Authorization"), std::nullopt) << seen[0].headerLines;
    EXPECT_EQ(seen[0].headerLines.find("s3cret"), std::string::npos) << seen[0].headerLines;
  }
}

// Hosts whose certificates the client must refuse: one signed by an unknown authority, one made
// for another host. The authority's own certificates are trusted.
TEST_F(Transport, refusesACertificateTheTrustedAuthorityDidNotSign) {
  struct Row {
    const char* name;
    const char* url;
    const char* detail;  // what libcurl's error buffer says of it
  };
  const Row rows[] = {{"unknown authority", "https://test.corvendale.example/x",
                       "SSL certificate problem: unable to get local issuer certificate"},
                      {"another host's certificate", "https://app.corvendale.example/x",
                       "no alternative certificate subject name matches target host name"}};
  for (const auto& r : rows) {
    server->queue({.body = "{}"});
    auto got = https->send({.method = "GET", .url = r.url}, 100);
    ASSERT_FALSE(got) << r.name;
    EXPECT_EQ(got.error().kind(), ErrorKind::other) << r.name;
    if (thisPlatform == Platform::posix) {
      // The library's own detail, after its fixed text of the kind of failure.
      EXPECT_NE(got.error().text().find(r.detail), std::string::npos) << got.error().text();
    } else {
      EXPECT_EQ(got.error().text().find("corvendale"), std::string::npos) << got.error().text();
    }
    server->reset();
  }
  EXPECT_TRUE(server->requests().empty());
  server->queue({.body = "{}"});
  auto trusted = https->send({.method = "GET", .url = "https://login.corvendale.example/x"}, 100);
  EXPECT_TRUE(trusted) << "the authority's own certificates are trusted: "
                       << (trusted ? "" : trusted.error().text());
}

}  // namespace
}  // namespace corvendale::platform
