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

// The libcurl cases beside the shared ones of platform/transport_test.cpp: how the proxy
// variables are read, the headers of an early answer, and the connection kept between requests
// of one run.
class TransportOverTls : public testkit::ScriptedSuite {
 protected:
  Result<Response> get(const std::string& url, std::size_t limit = 65537) {
    return https->send({.method = "GET", .url = url}, limit);
  }
};

// An early answer (103) carries headers of its own; only the final answer's are returned.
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
    env.variables = server->transportVariables();
    for (const auto& [k, v] : r.set) env.variables[k] = v;
    for (const char* k : r.unset) env.variables.erase(k);
    server->queue({.body = "{}"});
    https = systemTransport(env);  // a run of its own: no connection kept from the last row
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

// The stand-in of the shared transport cases, whose authority libcurl takes from the variables.
using TransportTrust = testkit::TransportSuite;

TEST_F(TransportTrust, trustsOnlyTheNamedAuthorities) {
  const std::string url = "https://login.corvendale.example/x";
  server->queue({.body = "{}"});
  ASSERT_TRUE(https->send({.method = "GET", .url = url}, 100)) << "the authority's own host";

  env.variables.erase("SSL_CERT_FILE");  // the system's authorities know nothing of this one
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
  env.variables["SSL_CERT_DIR"] = dir.string();
  server->queue({.body = "{}"});
  auto got = https->send({.method = "GET", .url = url}, 100);
  EXPECT_TRUE(got) << (got ? "" : got.error().text());

  // A list of directories in OpenSSL's reading: ":" between them, empty entries and a directory
  // that does not exist hold no authority, and the authority is found in whichever holds it.
  auto empty = dir / "empty";
  std::filesystem::create_directories(empty);
  for (const std::string& list :
       {empty.string() + ":" + dir.string(), ":" + dir.string() + "::" + empty.string() + ":",
        (dir / "missing").string() + ":" + dir.string()}) {
    env.variables["SSL_CERT_DIR"] = list;
    server->queue({.body = "{}"});
    auto listed = https->send({.method = "GET", .url = url}, 100);
    EXPECT_TRUE(listed) << list << ": " << (listed ? "" : listed.error().text());
  }
  // Directories that hold no authority of the server trust none of its certificates.
  env.variables["SSL_CERT_DIR"] = empty.string() + ":" + (dir / "missing").string();
  server->queue({.body = "{}"});
  EXPECT_FALSE(https->send({.method = "GET", .url = url}, 100));
  std::filesystem::remove_all(dir);
}

// libcurl's error buffer quotes a proxy URL it cannot use, its user and password included: they
// are cut out of the error text, whatever they hold.
TEST_F(TransportOverTls, aFailureNamesLibcurlsDetailWithoutTheProxysCredentials) {
  struct {
    const char* proxy;
    const char* detail;
  } rows[] = {
      {"socks9://corvendale:pr0xy-s3cret@127.0.0.1:1", "Unsupported proxy scheme for"},
      {"corvendale:pr0xy/s3cret@127.0.0.1:1", "Unsupported proxy syntax in"},
      {"http://corvendale:pr0xy-s3cret@[::1", "Unsupported proxy syntax in"},
  };
  for (const auto& r : rows) {
    env.variables["HTTPS_PROXY"] = r.proxy;
    auto got = get(testHost + "/x");
    ASSERT_FALSE(got) << r.proxy;
    const std::string text = got.error().text();
    EXPECT_NE(text.find(r.detail), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("corvendale:"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace corvendale::platform
