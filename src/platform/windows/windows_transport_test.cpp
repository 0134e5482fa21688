#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/system.h"
#include "platform/transport.h"
#include "platform/windows/proxy.h"
#include "testing/scripted_server.h"

// Winsock for a port that refuses connections, and WinHTTP's error codes.
#include <winsock2.h>

#include <winhttp.h>

namespace corvendale::platform::windows {
namespace {

using corvendale::testing::ScriptedServer;

// One stand-in serves every test here, with a host of each kind the client must refuse. (Each
// stand-in's authority has a name of its own, so that Wine's chain engine, which looks issuers
// up by name in a root store holding all of them, finds the right one.)
const ScriptedServer::Options standIn{.untrusted = {"test.corvendale.example"},
                                      .misnamed = {"app.corvendale.example"}};
const std::string testHost = "https://app.eu.corvendale.example";

// The scripted stand-in is started by scripts/test-windows.sh; without it there is nothing to
// talk to.
bool standInRunning() {
  return std::getenv("CORVENDALE_SCRIPTED_SERVERS") != nullptr;
}

void setVariable(const char* name, const std::string& value) {
  SetEnvironmentVariableA(name, value.c_str());
}
void unsetVariable(const char* name) {
  SetEnvironmentVariableA(name, nullptr);
}

// A loopback port that refuses connections: bound, never listening.
class ClosedPort {
 public:
  ClosedPort() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~ClosedPort() { closesocket(s_); }
  int port() const { return port_; }

 private:
  SOCKET s_ = INVALID_SOCKET;
  int port_ = 0;
};

// Header names as the server saw them, sorted (WinHTTP puts its own framing first), without
// Connection, which says how the connection ends and varies between WinHTTP's versions.
std::vector<std::string> sortedNames(const corvendale::testing::Recorded& r) {
  auto names = r.headerNames();
  std::erase(names, "Connection");
  std::sort(names.begin(), names.end());
  return names;
}

class Winhttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (standInRunning()) server = ScriptedServer::start(standIn);
  }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override {
    if (!server) GTEST_SKIP() << "no scripted server: run scripts/test-windows.sh";
    server->reset();
    server->useFromEnvironment();
  }

  Result<Response> get(const std::string& url, std::size_t limit = 65537) {
    return https->send({.method = "GET", .url = url}, limit);
  }

  static inline std::unique_ptr<ScriptedServer> server;
  std::unique_ptr<Transport> https = systemTransport();
};

TEST_F(Winhttp, returnsStatusHeadersAndBodyOfTheAnswer) {
  server->queue({.status = 201,
                 .headers = {{"X-One", "a"}, {"x-two", " b "}, {"X-ONE", "c"}},
                 .body = std::string("he\0llo", 6)});
  auto got = get(testHost + "/p/q?r=1&s=%2F");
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

// WinHTTP would add a User-Agent for a named agent, "Accept-Encoding" with decompression, and
// cookies and credentials of the user; only the protocol's own framing may reach the server.
TEST_F(Winhttp, addsNoHeaderOfItsOwn) {
  struct Row {
    const char* name;
    Request r;
    std::vector<std::string> names;  // as the server sees them, sorted
  };
  const std::string large(2 * 1024 * 1024, 'v');
  const Row rows[] = {
      {"get", {.method = "GET", .url = testHost + "/a"}, {"Host"}},
      {"post without type",
       {.method = "POST", .url = testHost + "/b", .body = "k=v"},
       {"Content-Length", "Host"}},
      {"large post",
       {.method = "POST",
        .url = testHost + "/c",
        .headers = {{"Content-Type", "text/plain"}, {"Authorization", "Bearer t"}},
        .body = large},
       {"Authorization", "Content-Length", "Content-Type", "Host"}},
  };
  for (const auto& r : rows) {
    server->reset();
    server->queue({.body = "{}"});
    auto got = https->send(r.r, 100);
    ASSERT_TRUE(got) << r.name << ": " << got.error().text();
    auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u) << r.name;
    EXPECT_EQ(sortedNames(seen[0]), r.names) << r.name << "\n" << seen[0].headerLines;
    EXPECT_EQ(seen[0].method, r.r.method) << r.name;
    EXPECT_EQ(seen[0].body, r.r.body) << r.name;
  }
}

TEST_F(Winhttp, returnsARedirectWithoutFollowingIt) {
  server->queue({.status = 302, .headers = {{"Location", testHost + "/elsewhere"}}});
  server->queue({.body = "{}"});
  auto got = get(testHost + "/start");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 302);
  EXPECT_EQ(got->header("Location"), testHost + "/elsewhere");
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(Winhttp, neitherKeepsNorSendsCookiesNorCredentials) {
  server->queue({.headers = {{"Set-Cookie", "sid=s3cret; Path=/; Secure"}}, .body = "{}"});
  server->queue({.status = 401, .headers = {{"WWW-Authenticate", "Negotiate"}}});
  server->queue({.body = "{}"});
  ASSERT_TRUE(get(testHost + "/one"));
  auto challenged = get(testHost + "/two");
  ASSERT_TRUE(challenged) << challenged.error().text();
  EXPECT_EQ(challenged->status, 401) << "the challenge comes back as it is";
  ASSERT_TRUE(get(testHost + "/three"));
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.header("Cookie"), std::nullopt) << r.path;
    EXPECT_EQ(r.header("Authorization"), std::nullopt) << r.path;
  }
}

TEST_F(Winhttp, handsOverAnEncodedBodyAsItCame) {
  server->queue({.body = "{\"a\":1}", .gzip = true});
  auto got = get(testHost + "/z");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->header("Content-Encoding"), "gzip");
  ASSERT_GE(got->body.size(), 2u);
  EXPECT_EQ(got->body.substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(server->requests().at(0).header("Accept-Encoding"), std::nullopt);
}

TEST_F(Winhttp, refusesWhatIsNoHttpsRequestBeforeSendingIt) {
  struct Row {
    const char* name;
    Request r;
  };
  const Row rows[] = {
      {"http", {.method = "GET", .url = "http://test.corvendale.example/x"}},
      {"upper-case http", {.method = "GET", .url = "HTTP://test.corvendale.example/x"}},
      {"ftp", {.method = "GET", .url = "ftp://test.corvendale.example/x"}},
      {"file", {.method = "GET", .url = "file:///C:/Windows/win.ini"}},
      {"no scheme", {.method = "GET", .url = "test.corvendale.example/x"}},
      {"empty", {.method = "GET", .url = ""}},
      {"white space", {.method = "GET", .url = "https://test.corvendale.example/a b"}},
      {"bad host", {.method = "GET", .url = "https://test corvendale/x"}},
      {"user in URL", {.method = "GET", .url = "https://u:p@test.corvendale.example/x"}},
      {"NUL", {.method = "GET", .url = std::string("https://test.corvendale.example/\0", 33)}},
      {"other method", {.method = "PUT", .url = testHost + "/x"}},
      {"header with line break",
       {.method = "GET",
        .url = testHost + "/x",
        .headers = {{"Authorization", "Bearer a\r\nX-B: c"}}}},
      {"header name with colon",
       {.method = "GET", .url = testHost + "/x", .headers = {{"A:B", "c"}}}},
  };
  for (const auto& r : rows) {
    auto got = https->send(r.r, 100);
    ASSERT_FALSE(got) << r.name;
    EXPECT_EQ(got.error().kind(), ErrorKind::invalidArgument)
        << r.name << ": " << got.error().text();
  }
  EXPECT_TRUE(server->connects().empty());
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(Winhttp, readsTheBodyOnlyUpToTheLimit) {
  struct Row {
    std::size_t size;
    std::size_t limit;
  };
  const Row rows[] = {{0, 100},       {100, 100},     {101, 100},
                      {65537, 65537}, {65538, 65537}, {1 << 20, 10}};
  for (const auto& r : rows) {
    server->reset();
    server->queue({.repeat = r.size});
    auto got = get(testHost + "/big", r.limit);
    ASSERT_TRUE(got) << r.size << ": " << got.error().text();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, std::string(std::min(r.size, r.limit), 'x')) << r.size;
  }
}

// A body whose limit falls on the end of a chunk, from a server that then closes the connection
// without ending the body: the limit is reached, so nothing more is read and nothing fails.
TEST_F(Winhttp, stopsAtTheLimitWhenItFallsOnAChunksEnd) {
  for (int status : {200, 401, 429}) {
    char size[16];
    std::snprintf(size, sizeof size, "%x", 65537);
    server->reset();
    server->queue({.raw = "HTTP/1.1 " + std::to_string(status) +
                          " X\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" +
                          std::string(65537, 'x') + "\r\n"});
    auto got = get(testHost + "/edge");
    ASSERT_TRUE(got) << status << ": " << got.error().text();
    EXPECT_EQ(got->status, status);
    EXPECT_EQ(got->body.size(), 65537u) << status;
  }
}

// Fields of a chunked body's trailer arrive after the body: they are not the answer's headers.
TEST_F(Winhttp, takesNoHeaderFromTheTrailer) {
  server->queue({.raw = "HTTP/1.1 429 Too Many\r\nTransfer-Encoding: chunked\r\nX-Kept: 1\r\n\r\n"
                        "5\r\nhello\r\n0\r\nRetry-After: 500\r\nX-Kept: 2\r\n\r\n"});
  auto got = get(testHost + "/trailer");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 429);
  EXPECT_EQ(got->body, "hello");
  EXPECT_EQ(got->header("Retry-After"), "");
  EXPECT_EQ(got->header("X-Kept"), "1");
}

TEST_F(Winhttp, stopsReadingAHugeBody) {
  const std::size_t huge = std::size_t{256} << 20;
  server->queue({.repeat = huge});
  auto got = get(testHost + "/huge");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->body.size(), 65537u);
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].complete);
  EXPECT_LT(seen[0].written, std::int64_t{32} << 20);
}

TEST_F(Winhttp, failsOnABodyThatBreaksOff) {
  server->queue({.body = std::string(1000, 'b'), .breakAfter = 10});
  auto got = get(testHost + "/cut");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::other);
  EXPECT_EQ(got.error().text().find("corvendale"), std::string::npos) << got.error().text();
}

// The request has gone out by then, so an answer that is no HTTP response, or one cut off within
// its header block, is a failure on the way, never a request that could not be built.
TEST_F(Winhttp, failsOnAnAnswerThatIsNoHttpResponse) {
  for (const char* raw : {"garbage\r\n\r\n", "HTTP/1.1 abc OK\r\n\r\n",
                          "HTTP/1.1 1000 X\r\nContent-Length: 0\r\n\r\n",
                          "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n",
                          "HTTP/1.1 200 OK\r\nX-A: b\r\n", "HTTP/1.1 401 Unauthorized\r\n"}) {
    server->reset();
    server->queue({.raw = raw});
    auto got = get(testHost + "/x");
    ASSERT_FALSE(got) << raw;
    EXPECT_EQ(got.error().kind(), ErrorKind::other) << raw << got.error().text();
  }
}

// The whole request is bounded, however the time is spent: here the server never answers.
TEST_F(Winhttp, givesUpOnAServerThatNeverAnswers) {
  server->queue({.never = true});
  auto began = std::chrono::steady_clock::now();
  auto got = get(testHost + "/silent");
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), ERROR_WINHTTP_TIMEOUT) << got.error().text();
  EXPECT_LT(took, std::chrono::seconds(15)) << "twelve seconds and the closing of the handle";
}

// Only the https proxy variables and the no-proxy list decide the route; ALL_PROXY and
// http_proxy do not. A proxy that is used shows up as a CONNECT target.
TEST_F(Winhttp, takesTheProxyFromTheHttpsVariablesOnly) {
  ClosedPort dead;
  const std::string ours = "http://127.0.0.1:" + std::to_string(server->proxyPort());
  // By name: Wine's WinHTTP sends no CONNECT for a host spelt as the proxy is.
  const std::string direct = "https://localhost:" + std::to_string(dead.port()) + "/x";
  const std::string target = "localhost:" + std::to_string(dead.port());
  struct Row {
    const char* name;
    std::map<const char*, std::string> set;
    std::vector<const char*> unset;
    std::string url;
    bool ok;
    std::vector<std::string> connects;
  };
  const Row rows[] = {
      {"HTTPS_PROXY", {}, {}, testHost + "/", true, {"app.eu.corvendale.example:443"}},
      {"without a scheme",
       {{"HTTPS_PROXY", "127.0.0.1:" + std::to_string(server->proxyPort())}},
       {},
       testHost + "/",
       true,
       {"app.eu.corvendale.example:443"}},
      {"through the proxy", {}, {}, direct, false, {target}},
      {"NO_PROXY", {{"NO_PROXY", "localhost"}}, {}, direct, false, {}},
      {"no_proxy suffix",
       {{"no_proxy", "example.org, .corvendale.example"}},
       {},
       testHost + "/",
       false,
       {}},
      {"ALL_PROXY is not read", {{"ALL_PROXY", ours}}, {"HTTPS_PROXY"}, direct, false, {}},
      {"http_proxy is not read", {{"HTTP_PROXY", ours}}, {"HTTPS_PROXY"}, direct, false, {}},
  };
  for (const auto& r : rows) {
    server->reset();
    server->useFromEnvironment();
    for (const auto& [k, v] : r.set) setVariable(k, v);
    for (const char* k : r.unset) unsetVariable(k);
    server->queue({.body = "{}"});
    auto got = get(r.url);
    EXPECT_EQ(bool(got), r.ok) << r.name << (got ? "" : ": " + got.error().text());
    EXPECT_EQ(server->connects(), r.connects) << r.name;
  }
  for (const char* k : {"NO_PROXY", "ALL_PROXY", "HTTP_PROXY"}) unsetVariable(k);
}

// The proxy's own answer to the tunnel request never came from the service: a refusal or a
// demand for credentials by the proxy is a failure on the way, whatever its status says. The
// service's own answer with the same status, through the tunnel, still comes back as it is.
TEST_F(Winhttp, takesNoAnswerOfTheProxyForTheService) {
  for (const auto& answer : corvendale::testing::proxyOwnAnswers) {
    SCOPED_TRACE(answer.status);
    server->reset();
    server->answerConnect(answer);
    auto got = get(testHost + "/x");
    ASSERT_FALSE(got) << "taken as the service's " << got->status;
    EXPECT_EQ(got.error().kind(), ErrorKind::other) << got.error().text();
    EXPECT_EQ(server->connects(), std::vector<std::string>{"app.eu.corvendale.example:443"});
    EXPECT_TRUE(server->requests().empty());

    server->queue({.status = answer.status, .body = "{}"});
    auto theirs = get(testHost + "/x");
    ASSERT_TRUE(theirs) << theirs.error().text();
    EXPECT_EQ(theirs->status, answer.status);
  }
}

// A proxy variable that cannot be served is the route failing, as on POSIX systems, not a request
// that could not be built.
TEST_F(Winhttp, failsOnAProxyItCannotUse) {
  for (const char* proxy : {"socks5://127.0.0.1:1", "http://user:pw@127.0.0.1:1", "http://[::1"}) {
    server->reset();
    setVariable("HTTPS_PROXY", proxy);
    auto got = get(testHost + "/");
    ASSERT_FALSE(got) << proxy;
    EXPECT_EQ(got.error().kind(), ErrorKind::other) << proxy << ": " << got.error().text();
    EXPECT_EQ(got.error().text().find("pw"), std::string::npos) << got.error().text();
  }
  server->useFromEnvironment();
}

// Hosts whose certificates the client must refuse: one signed by an unknown authority, one made
// for another host.
using WinhttpTrust = Winhttp;

TEST_F(WinhttpTrust, refusesACertificateTheTrustedAuthorityDidNotSign) {
  struct Row {
    const char* name;
    const char* url;
  };
  const Row rows[] = {{"unknown authority", "https://test.corvendale.example/x"},
                      {"another host's certificate", "https://app.corvendale.example/x"}};
  for (const auto& r : rows) {
    server->queue({.body = "{}"});
    auto got = https->send({.method = "GET", .url = r.url}, 100);
    ASSERT_FALSE(got) << r.name;
    EXPECT_EQ(got.error().kind(), ErrorKind::other) << r.name;
    EXPECT_EQ(got.error().text().find("corvendale"), std::string::npos) << got.error().text();
    server->reset();
  }
  EXPECT_TRUE(server->requests().empty());
  server->queue({.body = "{}"});
  auto trusted = https->send({.method = "GET", .url = "https://login.corvendale.example/x"}, 100);
  EXPECT_TRUE(trusted) << "the authority's own certificates are trusted: "
                       << (trusted ? "" : trusted.error().text());
}

TEST(WindowsProxy, routesFromTheVariables) {
  struct Row {
    const char* name;
    std::map<std::string, std::string> vars;
    const char* host;
    const char* server;  // nullptr: refused as an invalid argument
  };
  const Row rows[] = {
      {"none", {}, "a.example", ""},
      {"empty", {{"https_proxy", ""}}, "a.example", ""},
      {"lower case first",
       {{"https_proxy", "one:1"}, {"HTTPS_PROXY", "two:2"}},
       "a.example",
       "one:1"},
      {"upper case", {{"HTTPS_PROXY", "http://p.example:3128/"}}, "a.example", "p.example:3128"},
      {"default port", {{"HTTPS_PROXY", "p.example"}}, "a.example", "p.example:1080"},
      {"IPv6", {{"HTTPS_PROXY", "http://[::1]:8080"}}, "a.example", "[::1]:8080"},
      {"exempt", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "a.example"}}, "A.Example", ""},
      {"exempt domain", {{"HTTPS_PROXY", "p:1"}, {"no_proxy", ".example"}}, "a.example", ""},
      {"exempt all", {{"HTTPS_PROXY", "p:1"}, {"no_proxy", "*"}}, "a.example", ""},
      {"lower no_proxy first",
       {{"HTTPS_PROXY", "p:1"}, {"no_proxy", "b.example"}, {"NO_PROXY", "a.example"}},
       "a.example",
       "p:1"},
      {"not a suffix", {{"HTTPS_PROXY", "p:1"}, {"no_proxy", "example"}}, "aexample", "p:1"},
      {"other host",
       {{"HTTPS_PROXY", "p:1"}, {"no_proxy", "b.example,c.example"}},
       "a.example",
       "p:1"},
      {"https proxy", {{"HTTPS_PROXY", "https://p:1"}}, "a.example", nullptr},
      {"socks", {{"HTTPS_PROXY", "socks5://p:1"}}, "a.example", nullptr},
      {"credentials", {{"HTTPS_PROXY", "http://u:pw@p:1"}}, "a.example", nullptr},
      {"bad port", {{"HTTPS_PROXY", "p:70000"}}, "a.example", nullptr},
      {"no host", {{"HTTPS_PROXY", ":8080"}}, "a.example", nullptr},
  };
  for (const auto& r : rows) {
    auto route = proxyFor(r.host, [&](std::string_view name) -> std::optional<std::string> {
      auto it = r.vars.find(std::string(name));
      if (it == r.vars.end()) return std::nullopt;
      return it->second;
    });
    if (r.server == nullptr) {
      ASSERT_FALSE(route) << r.name;
      EXPECT_EQ(route.error().kind(), ErrorKind::invalidArgument) << r.name;
      EXPECT_EQ(route.error().text().find("pw"), std::string::npos) << "no credentials in texts";
    } else {
      ASSERT_TRUE(route) << r.name << ": " << route.error().text();
      EXPECT_EQ(route->server, r.server) << r.name;
    }
  }
}

}  // namespace
}  // namespace corvendale::platform::windows
