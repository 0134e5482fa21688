#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "front/run.h"
#include "testing/fake_environment.h"
#include "testing/fake_trace.h"
#include "testing/untouchable.h"

namespace corvendale::front {
namespace {

// One run against services that refuse every use, its trace kept in memory.
struct TracedRun {
  testkit::Untouchable u;
  testkit::FakeEnvironment env;
  testkit::FakeTrace trace;
  platform::Services services{u.f, u.k, u.h, u.t, u.r, env, trace};
  service::Client client{u.h, u.t, u.r, trace};

  int operator()(const std::vector<std::string>& args) {
    Sink out = [](std::string_view) { return true; };
    return run(args, out, client, "/home/t/.qocorvendale", services);
  }
};

// The first line of a run's trace names the flags given; of their values only those of a fixed
// vocabulary, since a project key or anything typed into a flag by mistake could be private.
TEST(RunTrace, theInvocationNamesTheFlagsAndNoFreeValue) {
  const std::string id = "q8vP0m2cW4yZ7nR1tB6xK3jL9hF5sD0aE2gU4iO7kM8";
  struct {
    std::vector<std::string> args;
    std::string line;
  } rows[] = {
      {{"-host", "test.corvendale.example", "-project", "/home/ann/secret plans", "-storage",
        "keyring"},
       "run: -host test.corvendale.example -project (a value) -storage keyring"},
      {{"--host=app.corvendale.example", "-use", id, "-replace"},
       "run: -host app.corvendale.example -use (a value) -replace"},
      {{"-host", "eyJhbGciOiJ.token", "-resume=false", "-disconnect=yes"},
       "run: -host (a value) -resume=false -disconnect (a value)"},
      {{"-storage=Bearer.abc", "-access-token=abc", "-h"},
       "run: -storage (a value) (an unknown flag) (an unknown flag)"},
      {{"-set-default-storage", "file", "--", "-resume", "x"},
       "run: -set-default-storage file (and 3 more arguments)"},
      {{"-host"}, "run: -host"},
  };
  for (const auto& r : rows) {
    TracedRun run;
    (void)run(r.args);
    ASSERT_FALSE(run.trace.lines.empty());
    EXPECT_EQ(run.trace.lines.front(), r.line);
    for (const auto& l : run.trace.lines) {
      for (std::string_view secret : {std::string_view(id), std::string_view("secret plans"),
                                      std::string_view("eyJ"), std::string_view("Bearer")}) {
        EXPECT_EQ(l.find(secret), std::string::npos) << l;
      }
    }
  }
}

TEST(RunTrace, anInvalidInvocationTracesWhyAndItsRecord) {
  TracedRun run;
  EXPECT_EQ(run({"-host", "nowhere.example"}), 2);
  EXPECT_EQ(run.trace.lines, (std::vector<std::string>{
                                 "run: -host (a value)",
                                 "run: the host is not one of the hosts of the environment "
                                 "table: test.corvendale.example (test), app.corvendale.example "
                                 "(prod), app.eu.corvendale.example (prod)",
                                 R"(record: {"status":"invalid_arguments"})",
                             }));
  EXPECT_EQ(run.u.calls, 0);
}

// Each refusal names its reason: the rule the command line broke, or for a host not in the table
// the hosts that are. The record stays {"status":"invalid_arguments"}.
TEST(RunTrace, everyRefusalNamesItsReason) {
  struct {
    std::vector<std::string> args;
    std::string reason;
  } rows[] = {
      {{"-host", "test.corvendale.example", "-storage", "disk"},
       "run: the command line is not valid: -storage takes file, keyring or default, exactly"},
      {{"-project", "p"},
       "run: -host is missing or empty; the hosts of the environment table: "
       "test.corvendale.example (test), app.corvendale.example (prod), app.eu.corvendale.example "
       "(prod)"},
  };
  for (const auto& r : rows) {
    TracedRun run;
    EXPECT_EQ(run(r.args), 2);
    ASSERT_EQ(run.trace.lines.size(), 3u);
    EXPECT_EQ(run.trace.lines[1], r.reason);
    EXPECT_EQ(run.trace.lines[2], R"(record: {"status":"invalid_arguments"})");
    EXPECT_EQ(run.u.calls, 0);
  }
}

// -version alone answers the version and touches nothing: no file, no keyring, no request.
TEST(RunTrace, versionTouchesNothing) {
  TracedRun run;
  std::vector<std::string> written;
  Sink out = [&](std::string_view text) {
    written.emplace_back(text);
    return true;
  };
  EXPECT_EQ(front::run(std::vector<std::string>{"-version"}, out, run.client,
                       "/home/t/.qocorvendale", run.services),
            0);
  ASSERT_EQ(written.size(), 1u);
  // The version itself is the project's (the black-box suite compares it with the build's).
  EXPECT_TRUE(std::regex_match(written.front(),
                               std::regex(R"(\{"status":"version","version":"\d+\.\d+\.\d+"\}\n)")))
      << written.front();
  EXPECT_EQ(run.u.calls, 0);
  EXPECT_EQ(run.trace.lines.back(),
            "record: " + written.front().substr(0, written.front().size() - 1));
}

}  // namespace
}  // namespace corvendale::front
