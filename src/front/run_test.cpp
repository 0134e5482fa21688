/*
 * Runs run() on argument lists and checks the text it writes against the exit status it returns.
 * Each case builds a fresh Harness, whose call operator gives run() a sink that keeps every text
 * and answers with the writable flag. Refused command lines must give one fixed record, status 2
 * and no counted service call; accepted ones must give one decodable record whose own status
 * predicts the exit status. Either way, a sink that refuses the text turns the exit status into 1.
 */
#include "front/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_environment.h"
#include "testing/untouchable.h"
#include "workflow/output.h"

namespace corvendale::front {
namespace {

// One run against services that refuse every use; records what was written.
struct Harness {
  // Comes before services and client, which are built from its members, because members are
  // initialised in declaration order.
  testkit::Untouchable u;
  testkit::FakeEnvironment env;
  platform::Services services{u.f, u.k, u.h, u.t, u.r, env};
  service::Client client{u.h, u.t, u.r};
  std::vector<std::string> written;
  bool writable = true;

  int operator()(std::vector<std::string> args,
                 std::string_view stateDir = "/home/t/.qocorvendale") {
    Sink out = [this](std::string_view s) {
      written.emplace_back(s);
      // The text is kept even when refused, so a test can still see what run() tried to write.
      return writable;
    };
    return run(args, out, client, stateDir, services);
  }
};

const std::string invalid = "{\"status\":\"invalid_arguments\"}\n";

TEST(Run, invalidInvocationsTouchNothing) {
  struct {
    const char* name;
    std::vector<std::string> args;
    // Rows without a third value keep this path; only the last two rows set it empty.
    std::string stateDir = "/home/t/.qocorvendale";
  } rows[] = {
      {"no arguments", {}},
      {"help", {"-h"}},
      {"long help", {"--help"}},
      {"unknown flag", {"-host", "test.corvendale.example", "-verbose"}},
      {"unknown host, options valid", {"-host", "nowhere.example", "-storage", "file"}},
      {"empty host", {"-host=", "-resume"}},
      {"host with trailing dot", {"-host", "test.corvendale.example."}},
      {"two actions", {"-host", "test.corvendale.example", "-resume", "-disconnect"}},
      {"positional", {"-host", "test.corvendale.example", "--", "-resume"}},
      {"default storage beside host",
       {"-set-default-storage", "file", "-host", "test.corvendale.example"}},
      {"default storage not built in", {"-set-default-storage", "default"}},
      {"empty state directory", {"-host", "test.corvendale.example"}, ""},
      {"empty state directory, default storage", {"-set-default-storage", "keyring"}, ""},
  };
  for (const auto& r : rows) {
    Harness h;
    EXPECT_EQ(h(r.args, r.stateDir), 2) << r.name;
    // Comparing the whole vector also fails on a missing or a second record.
    EXPECT_EQ(h.written, std::vector<std::string>{invalid}) << r.name;
    EXPECT_EQ(h.u.calls, 0) << r.name;
  }
}

TEST(Run, unwritableInvalidRecordExitsOne) {
  Harness h;
  h.writable = false;
  EXPECT_EQ(h({"-h"}), 1);
  EXPECT_EQ(h.written, std::vector<std::string>{invalid});
}

// A record that came back from connect: whatever its status, it is one line, never
// "invalid_arguments", names the looked-up environment only, and its status decides the exit.
TEST(Run, validInvocationsReachConnect) {
  struct {
    const char* name;
    std::vector<std::string> args;
    // What the record must name: the environment of the host, or nothing when no host is given.
    std::string environment;
  } rows[] = {
      {"default storage alone", {"-set-default-storage", "keyring"}, ""},
      {"host in capitals", {"-host", "TEST.corvendale.example", "-project", "p"}, "test"},
      {"second production host", {"-host", "app.eu.corvendale.example", "-project", "p"}, "prod"},
      {"host with empty default storage",
       {"-host", "app.corvendale.example", "-project", "p", "-set-default-storage="},
       "prod"},
  };
  for (const auto& r : rows) {
    Harness h;
    int status = h(r.args);
    ASSERT_EQ(h.written.size(), 1u) << r.name;
    const std::string& text = h.written.front();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << r.name;
    // The first newline must also be the last character: in a text of 3 characters, index 2.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << r.name;
    workflow::Output record;
    ASSERT_TRUE(json::decode(text, record).has_value()) << r.name;
    EXPECT_NE(record.status, workflow::Status::invalidArguments) << r.name;
    EXPECT_EQ(record.environment, r.environment) << r.name;
    EXPECT_EQ(status, workflow::exitStatus(record.status)) << r.name;
    EXPECT_EQ(h.env.cwdCalls, 0) << r.name;
  }
}

TEST(Run, unwritableRecordFromConnectExitsOne) {
  Harness h;
  h.writable = false;
  EXPECT_EQ(h({"-set-default-storage", "file"}), 1);
  // One attempt only: the refused record is not followed by another.
  EXPECT_EQ(h.written.size(), 1u);
}

}  // namespace
}  // namespace corvendale::front
