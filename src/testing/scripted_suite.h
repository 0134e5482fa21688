#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/system.h"
#include "platform/trace.h"
#include "platform/transport.h"
#include "testing/fake_environment.h"
#include "testing/scripted_server.h"

namespace corvendale::testkit {

// The trace of the suites below: a request that fails on the way says why on standard error (the
// transport's own detail, which the service client drops), so that a test that meets
// "unavailable" where it expected an answer shows what the transport met.
class FailedRequestEcho final : public platform::Trace {
 public:
  bool enabled() const override { return true; }
  void line(std::string_view text) override {
    if (text.find(": failed after ") != std::string_view::npos) {
      std::fprintf(stderr, "transport: %.*s\n", static_cast<int>(text.size()), text.data());
    }
  }
};

// A test suite that talks to one scripted server through the real transport: the server starts
// once per suite, and each test begins with an empty queue and record and with the transport's
// variables (env, which a test may change) pointing at it.
class ScriptedSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() { server = ScriptedServer::start(); }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override {
    server->reset();
    env.variables = server->transportVariables();
  }

  static inline std::unique_ptr<ScriptedServer> server;
  FakeEnvironment env;
  FailedRequestEcho echo;
  std::unique_ptr<platform::Transport> https = platform::systemTransport(env, echo);
};

// The suite of the transport cases: one stand-in for the whole suite, which also shows
// test.corvendale.example with a certificate of an unknown authority and app.corvendale.example
// with another host's certificate, so that the trusted host is app.eu.corvendale.example. (Each
// stand-in's authority has a name of its own, so that Wine's chain engine, which looks issuers up
// by name in a root store holding all of them, finds the right one.) Skipped where no stand-in
// can be had.
class TransportSuite : public testing::Test {
 protected:
  static inline const ScriptedServer::Options standIn{.untrusted = {"test.corvendale.example"},
                                                      .misnamed = {"app.corvendale.example"}};
  static inline const std::string trustedHost = "https://app.eu.corvendale.example";

  static void SetUpTestSuite() {
    if (scriptedServerAvailable()) server = ScriptedServer::start(standIn);
  }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override {
    if (!server) GTEST_SKIP() << "no scripted server: run scripts/test-windows.sh";
    server->reset();
    env.variables = server->transportVariables();
  }

  Result<platform::Response> get(const std::string& url, std::size_t limit = 65537) {
    return https->send({.method = "GET", .url = url}, limit);
  }

  static inline std::unique_ptr<ScriptedServer> server;
  FakeEnvironment env;  // the transport's variables
  FailedRequestEcho echo;
  std::unique_ptr<platform::Transport> https = platform::systemTransport(env, echo);
};

// The outcome a service request should have: success, a named error, or a retry delay.
struct Outcome {
  const Error* named = nullptr;
  std::optional<std::int64_t> delay;  // a retryAfter with this delay
};
inline constexpr Outcome ok{};
inline Outcome is(const Error& e) {
  return {&e, std::nullopt};
}
inline Outcome retry(std::int64_t d) {
  return {nullptr, d};
}

template <class T>
void expectOutcome(const corvendale::Result<T>& got, const Outcome& want, const std::string& name) {
  if (want.named == nullptr && !want.delay) {
    EXPECT_TRUE(got) << name << ": " << got.error().text();
    return;
  }
  ASSERT_FALSE(got) << name;
  if (want.named != nullptr) {
    EXPECT_TRUE(got.error().is(*want.named)) << name << ": " << got.error().text();
  } else {
    EXPECT_EQ(got.error().delay(), want.delay) << name;
    EXPECT_EQ(got.error().text(), "rate_limited") << name;
  }
}

}  // namespace corvendale::testkit
