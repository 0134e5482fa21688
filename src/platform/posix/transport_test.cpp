#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/system.h"
#include "platform/transport.h"
#include "testing/scripted_server.h"
#include "testing/scripted_suite.h"

namespace corvendale::platform {
namespace {

using corvendale::testing::Recorded;
using corvendale::testing::Script;
using corvendale::testing::ScriptedServer;

const std::string testHost = "https://test.corvendale.example";

// A loopback port that refuses connections: bound, never listening.
class ClosedPort {
 public:
  ClosedPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(a.sin_port);
  }
  ~ClosedPort() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

class TransportOverTls : public corvendale::testing::ScriptedSuite {
 protected:
  Result<Response> get(const std::string& url, std::size_t limit = 65537) {
    return https->send({.method = "GET", .url = url}, limit);
  }
};

TEST_F(TransportOverTls, returnsStatusHeadersAndBodyOfTheAnswer) {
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
  EXPECT_EQ(seen[0].host, "test.corvendale.example");
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/p/q?r=1&s=%2F");
}

// libcurl adds "Accept: */*" to every request, "Expect: 100-continue" to large bodies and a
// form Content-Type to every POST; none of them may reach the server.
TEST_F(TransportOverTls, addsNoHeaderOfItsOwn) {
  struct Row {
    const char* name;
    Request r;
    std::vector<std::string> names;  // as the server sees them, in order
  };
  const std::string large(2 * 1024 * 1024, 'v');
  const Row rows[] = {
      {"get", {.method = "GET", .url = testHost + "/a"}, {"Host"}},
      {"post without type",
       {.method = "POST", .url = testHost + "/b", .body = "k=v"},
       {"Host", "Content-Length"}},
      {"large post",
       {.method = "POST",
        .url = testHost + "/c",
        .headers = {{"Content-Type", "text/plain"}},
        .body = large},
       {"Host", "Content-Type", "Content-Length"}},
      {"empty value",
       {.method = "GET", .url = testHost + "/d", .headers = {{"X-Empty", ""}}},
       {"Host", "X-Empty"}},
  };
  for (const auto& r : rows) {
    server->reset();
    server->queue({.body = "{}"});
    auto got = https->send(r.r, 100);
    ASSERT_TRUE(got) << r.name << ": " << got.error().text();
    auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u) << r.name;
    EXPECT_EQ(seen[0].headerNames(), r.names) << r.name;
    EXPECT_EQ(seen[0].method, r.r.method) << r.name;
    EXPECT_EQ(seen[0].body, r.r.body) << r.name;
  }
}

TEST_F(TransportOverTls, keepsOnlyTheHeadersOfTheFinalAnswer) {
  server->queue({.status = 429,
                 .headers = {{"X-Final", "2"}},
                 .early = {{"Retry-After", "500"}, {"Link", "</a>"}},
                 .body = "{}"});
  auto got = get(testHost + "/early");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 429);
  EXPECT_EQ(got->header("X-Final"), "2");
  EXPECT_EQ(got->header("Retry-After"), "");
  EXPECT_EQ(got->header("Link"), "");
  EXPECT_EQ(got->body, "{}");
}

TEST_F(TransportOverTls, returnsARedirectWithoutFollowingIt) {
  server->queue({.status = 302, .headers = {{"Location", testHost + "/elsewhere"}}});
  server->queue({.body = "{}"});
  auto got = get(testHost + "/start");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 302);
  EXPECT_EQ(got->header("Location"), testHost + "/elsewhere");
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(TransportOverTls, neitherKeepsNorSendsCookies) {
  server->queue({.headers = {{"Set-Cookie", "sid=s3cret; Path=/; Secure"}}, .body = "{}"});
  server->queue({.body = "{}"});
  ASSERT_TRUE(get(testHost + "/one"));
  ASSERT_TRUE(get(testHost + "/two"));
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].header("Cookie"), std::nullopt);
}

TEST_F(TransportOverTls, handsOverAnEncodedBodyAsItCame) {
  server->queue({.body = "{\"a\":1}", .gzip = true});
  auto got = get(testHost + "/z");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->header("Content-Encoding"), "gzip");
  ASSERT_GE(got->body.size(), 2u);
  EXPECT_EQ(got->body.substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(server->requests().at(0).header("Accept-Encoding"), std::nullopt);
}

TEST_F(TransportOverTls, refusesWhatIsNoHttpsRequestBeforeSendingIt) {
  struct Row {
    const char* name;
    Request r;
  };
  const Row rows[] = {
      {"http", {.method = "GET", .url = "http://test.corvendale.example/x"}},
      {"upper-case http", {.method = "GET", .url = "HTTP://test.corvendale.example/x"}},
      {"ftp", {.method = "GET", .url = "ftp://test.corvendale.example/x"}},
      {"file", {.method = "GET", .url = "file:///etc/passwd"}},
      {"no scheme", {.method = "GET", .url = "test.corvendale.example/x"}},
      {"empty", {.method = "GET", .url = ""}},
      {"white space", {.method = "GET", .url = "https://test.corvendale.example/a b"}},
      {"bad host", {.method = "GET", .url = "https://test corvendale/x"}},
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

TEST_F(TransportOverTls, readsTheBodyOnlyUpToTheLimit) {
  struct Row {
    std::size_t size;
    std::size_t limit;
  };
  const Row rows[] = {{100, 100}, {101, 100}, {65537, 65537}, {65538, 65537}, {1 << 20, 10}};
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
TEST_F(TransportOverTls, stopsAtTheLimitWhenItFallsOnAChunksEnd) {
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
TEST_F(TransportOverTls, takesNoHeaderFromTheTrailer) {
  server->queue({.raw = "HTTP/1.1 429 Too Many\r\nTransfer-Encoding: chunked\r\nX-Kept: 1\r\n\r\n"
                        "5\r\nhello\r\n0\r\nRetry-After: 500\r\nX-Kept: 2\r\n\r\n"});
  auto got = get(testHost + "/trailer");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->status, 429);
  EXPECT_EQ(got->body, "hello");
  EXPECT_EQ(got->header("Retry-After"), "");
  EXPECT_EQ(got->header("X-Kept"), "1");
}

TEST_F(TransportOverTls, stopsReadingAHugeBody) {
  const std::size_t huge = std::size_t{256} << 20;
  server->queue({.repeat = huge});
  auto got = get(testHost + "/huge");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->body.size(), 65537u);
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].complete);
  // What the connection took: the limit plus what socket and TLS buffers hold, far from all.
  EXPECT_LT(seen[0].written, std::int64_t{32} << 20) << seen[0].written;
}

TEST_F(TransportOverTls, failsOnABodyThatBreaksOff) {
  server->queue({.body = std::string(1000, 'b'), .breakAfter = 10});
  auto got = get(testHost + "/cut");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ErrorKind::other);
  EXPECT_EQ(got.error().text().find("corvendale"), std::string::npos) << got.error().text();
}

// The request has gone out by then, so an answer that is no HTTP response, or one cut off within
// its header block, is a failure on the way, never a request that could not be built.
TEST_F(TransportOverTls, failsOnAnAnswerThatIsNoHttpResponse) {
  for (const char* raw : {"garbage\r\n\r\n", "HTTP/1.1 abc OK\r\n\r\n",
                          "HTTP/1.1 1000 X\r\nContent-Length: 0\r\n\r\n",
                          "HTTP/1.1 099 X\r\nContent-Length: 0\r\n\r\n",
                          "HTTP/2.5 200 OK\r\nContent-Length: 0\r\n\r\n",
                          "HTTP/1.1 200 OK\r\nX-A: b\r\n", "HTTP/1.1 200 OK"}) {
    server->reset();
    server->queue({.raw = raw});
    auto got = get(testHost + "/x");
    ASSERT_FALSE(got) << raw;
    EXPECT_EQ(got.error().kind(), ErrorKind::other) << raw << got.error().text();
    EXPECT_EQ(server->requests().size(), 1u) << raw;
  }
}

// The proxy's own answer to the tunnel request never came from the service: a refusal or a
// demand for credentials by the proxy is a failure on the way, whatever its status says. The
// service's own answer with the same status, through the tunnel, still comes back as it is.
TEST_F(TransportOverTls, takesNoAnswerOfTheProxyForTheService) {
  for (const auto& answer : corvendale::testing::proxyOwnAnswers) {
    SCOPED_TRACE(answer.status);
    server->reset();
    server->answerConnect(answer);
    https = systemTransport();  // a tunnel of its own: no connection kept from the last row
    auto got = get(testHost + "/x");
    ASSERT_FALSE(got) << "taken as the service's " << got->status;
    EXPECT_EQ(got.error().kind(), ErrorKind::other) << got.error().text();
    EXPECT_EQ(server->connects(), std::vector<std::string>{"test.corvendale.example:443"});
    EXPECT_TRUE(server->requests().empty());

    server->queue({.status = answer.status, .body = "{}"});
    auto theirs = get(testHost + "/x");
    ASSERT_TRUE(theirs) << theirs.error().text();
    EXPECT_EQ(theirs->status, answer.status);
  }
}

// Only the https proxy variables and the no-proxy list decide the route; ALL_PROXY and
// http_proxy do not. A proxy that is used shows up as a CONNECT target.
TEST_F(TransportOverTls, takesTheProxyFromTheHttpsVariablesOnly) {
  ClosedPort dead;
  const std::string ours = "http://127.0.0.1:" + std::to_string(server->proxyPort());
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(dead.port());
  const std::string direct = "https://127.0.0.1:" + std::to_string(dead.port()) + "/x";
  const std::string target = "127.0.0.1:" + std::to_string(dead.port());
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, std::string>> set;
    std::vector<const char*> unset;
    std::string url;
    bool ok;
    std::vector<std::string> connects;
  };
  const Row rows[] = {
      {"HTTPS_PROXY", {}, {}, testHost + "/", true, {"test.corvendale.example:443"}},
      {"https_proxy before HTTPS_PROXY",
       {{"https_proxy", ours}, {"HTTPS_PROXY", nowhere}},
       {},
       testHost + "/",
       true,
       {"test.corvendale.example:443"}},
      {"empty https_proxy falls back",
       {{"https_proxy", ""}},
       {},
       testHost + "/",
       true,
       {"test.corvendale.example:443"}},
      {"through the proxy", {}, {}, direct, false, {target}},
      {"NO_PROXY", {{"NO_PROXY", "127.0.0.1"}}, {}, direct, false, {}},
      {"no_proxy", {{"no_proxy", "127.0.0.1"}}, {}, direct, false, {}},
      {"ALL_PROXY is not read",
       {{"ALL_PROXY", ours}, {"all_proxy", ours}},
       {"HTTPS_PROXY"},
       direct,
       false,
       {}},
      {"http_proxy is not read",
       {{"http_proxy", ours}, {"HTTP_PROXY", ours}},
       {"HTTPS_PROXY"},
       direct,
       false,
       {}},
  };
  for (const auto& r : rows) {
    server->reset();
    server->useFromEnvironment();
    for (const auto& [k, v] : r.set) setenv(k, v.c_str(), 1);
    for (const char* k : r.unset) unsetenv(k);
    server->queue({.body = "{}"});
    https = systemTransport();  // a run of its own: no connection kept from the last row
    auto got = get(r.url);
    EXPECT_EQ(bool(got), r.ok) << r.name << (got ? "" : ": " + got.error().text());
    EXPECT_EQ(server->connects(), r.connects) << r.name;
  }
}

// The requests of one run to the same host share one connection: the poll and the account
// check of a sign-in make a single TLS handshake, not one each.
TEST_F(TransportOverTls, keepsTheConnectionForTheNextRequestToTheSameHost) {
  server->queue({.body = "{}"});
  server->queue({.body = "{}"});
  ASSERT_TRUE(get(testHost + "/first"));
  ASSERT_TRUE(get(testHost + "/second"));
  EXPECT_EQ(server->connects(), std::vector<std::string>{"test.corvendale.example:443"});
}

// A server apart, whose certificates for some hosts the client must refuse.
class TransportTrust : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = ScriptedServer::start(
        {.untrusted = {"test.corvendale.example"}, .misnamed = {"app.corvendale.example"}});
  }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override {
    server->reset();
    server->useFromEnvironment();
  }
  static inline std::unique_ptr<ScriptedServer> server;
  std::unique_ptr<Transport> https = systemTransport();
};

TEST_F(TransportTrust, refusesACertificateTheTrustedAuthorityDidNotSign) {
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
}

TEST_F(TransportTrust, trustsOnlyTheNamedAuthorities) {
  const std::string url = "https://login.corvendale.example/x";
  server->queue({.body = "{}"});
  ASSERT_TRUE(https->send({.method = "GET", .url = url}, 100)) << "the authority's own host";

  unsetenv("SSL_CERT_FILE");  // the system's authorities know nothing of the throwaway one
  server->queue({.body = "{}"});
  EXPECT_FALSE(https->send({.method = "GET", .url = url}, 100));

  // A directory of authorities, named by subject hash as OpenSSL looks them up.
  auto dir =
      std::filesystem::temp_directory_path() / ("corvendale-cadir-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string command = "openssl x509 -hash -noout -in '" + server->authorityFile() + "'";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[64] = {};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  pclose(p);
  std::string name(line);
  name.erase(name.find_last_not_of("\r\n") + 1);
  std::filesystem::copy_file(server->authorityFile(), dir / (name + ".0"),
                             std::filesystem::copy_options::overwrite_existing);
  setenv("SSL_CERT_DIR", dir.c_str(), 1);
  server->queue({.body = "{}"});
  auto got = https->send({.method = "GET", .url = url}, 100);
  EXPECT_TRUE(got) << (got ? "" : got.error().text());
  std::filesystem::remove_all(dir);
  unsetenv("SSL_CERT_DIR");
}

}  // namespace
}  // namespace corvendale::platform
