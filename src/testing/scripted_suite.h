#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/system.h"
#include "platform/transport.h"
#include "testing/scripted_server.h"

namespace corvendale::testing {

// A test suite that talks to one scripted server through the real transport: the server starts
// once per suite, and each test begins with an empty queue and record and with the transport's
// variables pointing at it.
class ScriptedSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = ScriptedServer::start(); }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override {
    server->reset();
    server->useFromEnvironment();
  }

  static inline std::unique_ptr<ScriptedServer> server;
  std::unique_ptr<platform::Transport> https = platform::systemTransport();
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

}  // namespace corvendale::testing
