#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>

#include "platform/transport.h"
#include "platform/windows/proxy.h"
#include "testing/fake_trace.h"
#include "testing/scripted_server.h"
#include "testing/scripted_suite.h"
#include "testing/wine_tolerant_files.h"

// Winsock for a port that refuses connections, and WinHTTP's error codes.
#include <winsock2.h>

#include <winhttp.h>

namespace corvendale::platform::windows {
namespace {

const std::string testHost = "https://app.eu.corvendale.example";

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

// The WinHTTP cases beside the shared ones of platform/transport_test.cpp: the bound on a whole
// request, and how the proxy variables are read.
using Winhttp = testkit::TransportSuite;

// The whole request is bounded, however the time is spent: here the server never answers.
TEST_F(Winhttp, givesUpOnAServerThatNeverAnswers) {
  server->queue({.never = true});
  auto began = std::chrono::steady_clock::now();
  auto got = get(testHost + "/silent");
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), ERROR_WINHTTP_TIMEOUT) << got.error().text();
  EXPECT_NE(got.error().text().find("ERROR_WINHTTP_TIMEOUT"), std::string::npos)
      << got.error().text();
  EXPECT_LT(took, platform::requestTimeout + std::chrono::seconds(3))
      << "the time-out and the closing of the handle";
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
    env.variables = server->transportVariables();
    for (const auto& [k, v] : r.set) env.variables[k] = v;
    for (const char* k : r.unset) env.variables.erase(k);
    server->queue({.body = "{}"});
    auto got = get(r.url);
    EXPECT_EQ(bool(got), r.ok) << r.name << (got ? "" : ": " + got.error().text());
    EXPECT_EQ(server->connects(), r.connects) << r.name;
  }
}

// A proxy variable that cannot be served is the route failing, as on POSIX systems, not a request
// that could not be built.
TEST_F(Winhttp, failsOnAProxyItCannotUse) {
  for (const char* proxy :
       {"socks5://user:pw@127.0.0.1:1", "http://user:pw@127.0.0.1:", "http://[::1"}) {
    server->reset();
    env.variables["HTTPS_PROXY"] = proxy;
    auto got = get(testHost + "/");
    ASSERT_FALSE(got) << proxy;
    EXPECT_EQ(got.error().kind(), ErrorKind::other) << proxy << ": " << got.error().text();
    EXPECT_EQ(got.error().text().find("pw"), std::string::npos) << got.error().text();
  }
}

// A request that fails on the way leaves the trace WinHTTP's error by name and, for a refused
// certificate, what was wrong with it; never the URL's query. Windows tells a refused
// certificate by ERROR_WINHTTP_SECURE_FAILURE and the flags of its secure-failure notice; Wine
// ends the handshake with ERROR_WINHTTP_SECURE_CHANNEL_ERROR and sends no notice.
TEST_F(Winhttp, theTraceNamesTheErrorAndTheCertificatesFlags) {
  struct Row {
    const char* name;
    std::string url;
    std::string flags;  // on Windows
  };
  const Row rows[] = {
      {"an authority not trusted", "https://test.corvendale.example/p?state=s3cr3t",
       ", certificate: INVALID_CA"},
      {"another host's certificate", "https://app.corvendale.example/p?state=s3cr3t",
       ", certificate: CERT_CN_INVALID"},
  };
  const bool wine = testkit::runningUnderWine();
  for (const auto& r : rows) {
    testkit::FakeTrace trace;
    auto traced = platform::systemTransport(env, trace);
    auto got = traced->send({.method = "GET", .url = r.url}, 65537);
    ASSERT_FALSE(got) << r.name;
    ASSERT_EQ(trace.lines.size(), 1u) << r.name;
    const std::string& line = trace.lines[0];
    const std::string expected =
        wine ? "WinHTTP send: ERROR_WINHTTP_SECURE_CHANNEL_ERROR (12157)"
             : "WinHTTP send: ERROR_WINHTTP_SECURE_FAILURE (12175)" + r.flags;
    EXPECT_TRUE(line.ends_with(": " + expected)) << r.name << ": " << line;
    EXPECT_EQ(got.error().text(), expected) << r.name;
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
  }
}

// The credentials of a proxy URL, percent-decoded as the POSIX build's HTTPS library decodes
// them, end at the URL's last "@".
TEST(WindowsProxy, takesTheCredentialsOfTheUrl) {
  struct Row {
    const char* url;
    const char* server;
    const char* user;
    const char* password;
  };
  const Row rows[] = {
      {"http://u:pw@p:1", "p:1", "u", "pw"},
      {"u:pw@p:1", "p:1", "u", "pw"},
      {"http://u@p:1", "p:1", "u", ""},
      {"http://:pw@p:1/", "p:1", "", "pw"},
      {"http://us%65r:p%40ss%3a%2F@p:1", "p:1", "user", "p@ss:/"},
      {"http://u:a/b@c@p:1", "p:1", "u", "a/b@c"},
      {"http://u:100%@p:1", "p:1", "u", "100%"},
      {"http://u:%zz%4@p:1", "p:1", "u", "%zz%4"},
      {"http://[::1]:8080", "[::1]:8080", "", ""},
  };
  for (const auto& r : rows) {
    auto route = proxyFor("a.example", [&](std::string_view name) -> std::optional<std::string> {
      if (name == "HTTPS_PROXY") return r.url;
      return std::nullopt;
    });
    ASSERT_TRUE(route) << r.url << ": " << route.error().text();
    EXPECT_EQ(route->server, r.server) << r.url;
    EXPECT_EQ(route->user, r.user) << r.url;
    EXPECT_EQ(route->password, r.password) << r.url;
  }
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
