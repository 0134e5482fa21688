#include "platform/trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace corvendale::platform {
namespace {

TEST(TraceLine, startsWithTheUtcTimeToTheMillisecondAndTheProcessId) {
  using namespace std::chrono;
  // 2026-12-31T10:26:22.123Z
  const sys_time<milliseconds> at = sys_days{year{2026} / December / 31} + hours{10} + minutes{26} +
                                    seconds{22} + milliseconds{123};
  EXPECT_EQ(traceLine(at, 4242, "lock: held"), "2026-12-31T10:26:22.123Z 4242 lock: held\n");
  EXPECT_EQ(traceLine(sys_days{year{1999} / January / 2}, 7, ""), "1999-01-02T00:00:00.000Z 7 \n");
}

TEST(TraceLine, keepsEveryLineOneLine) {
  // A joined error's text holds line feeds; a system message may end in a carriage return.
  std::string got = traceLine({}, 1, "first\nsecond\r\tthird\x7f");
  EXPECT_EQ(got.substr(got.find(' ', got.find(' ') + 1) + 1), "first second  third \n");
}

TEST(TraceTarget, namesHostAndPathOnly) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://login.corvendale.example/authorize?state=s3cret&code_challenge=x",
       "login.corvendale.example/authorize"},
      {"https://test.corvendale.example/api/auth/result/v0",
       "test.corvendale.example/api/auth/result/v0"},
      {"https://user:password@host.example:8443/p#fragment?x", "host.example/p"},
      {"https://host.example?only=query", "host.example/"},
      {"https://[::1]:443/x?y", "[::1]/x"},
      {"https://[::1]/x", "[::1]/x"},
      {"not a url", "not a url/"},
  };
  for (const auto& c : cases) EXPECT_EQ(traceTarget(c.url), c.shown) << c.url;
}

TEST(TraceProxy, dropsCredentialsSchemeAndPath) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://127.0.0.1:3128", "127.0.0.1:3128"},
      {"http://alice:pa55word@127.0.0.1:3128/", "127.0.0.1:3128"},
      {"127.0.0.1:8080", "127.0.0.1:8080"},
      {"socks5://u@[::1]:1080/path?q", "[::1]:1080"},
      // A password with "/", "?", "#" or "@" as typed, not percent-encoded.
      {"http://alice:pa/ss@127.0.0.1:3128", "127.0.0.1:3128"},
      {"http://alice:pa?ss@127.0.0.1:3128", "127.0.0.1:3128"},
      {"http://alice:pa#ss@127.0.0.1:3128", "127.0.0.1:3128"},
      {"http://alice:p@ss/w@127.0.0.1:3128/", "127.0.0.1:3128"},
  };
  for (const auto& c : cases) EXPECT_EQ(traceProxy(c.url), c.shown) << c.url;
}

TEST(TraceRequest, namesTheRouteAndTheOutcomeButNoQuery) {
  using std::chrono::milliseconds;
  EXPECT_EQ(traceRequest("GET", "https://h.example/api/x?token=t0ken", "direct", 200, "",
                         milliseconds{12}),
            "https: GET h.example/api/x direct: 200 in 12 ms");
  EXPECT_EQ(traceRequest("POST", "https://h.example/p", "via proxy 127.0.0.1:9 (HTTPS_PROXY)", 0,
                         "https: Couldn't connect to server", milliseconds{3}),
            "https: POST h.example/p via proxy 127.0.0.1:9 (HTTPS_PROXY): failed after 3 ms: "
            "https: Couldn't connect to server");
}

TEST(NoTrace, keepsNothing) {
  EXPECT_FALSE(noTrace().enabled());
  noTrace().line("nothing");
}

}  // namespace
}  // namespace corvendale::platform
