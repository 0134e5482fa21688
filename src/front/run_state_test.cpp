#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/run.h"
#include "testing/workbench.h"

namespace corvendale::front {
namespace {

const std::string invalid = "{\"status\":\"invalid_arguments\"}\n";

// Successive runs on one real state directory print exactly these lines and exit statuses.
TEST(Run, linesOfRunsOnARealStateDirectory) {
  testing::Workbench w;
  struct Step {
    const char* name;
    std::vector<std::string> args;
    std::string line;
    int status;
  };
  const Step steps[] = {
      {"default storage",
       {"-set-default-storage", "keyring"},
       "{\"status\":\"default_storage_set\",\"default_storage\":\"keyring\"}\n",
       0},
      {"status report, host in capitals",
       {"-host", "TEST.corvendale.example", "-project", " p "},
       "{\"status\":\"unconfigured\",\"environment\":\"test\",\"default_storage\":\"keyring\"}\n",
       0},
      {"resume without an attempt",
       {"--host=app.eu.corvendale.example", "-project", " p ", "-resume"},
       "{\"status\":\"no_attempt\",\"environment\":\"prod\"}\n",
       1},
      {"disconnect of a project without a connection",
       {"-host", "app.corvendale.example", "-project", " p ", "-disconnect"},
       "{\"status\":\"disconnected\",\"environment\":\"prod\"}\n",
       0},
      {"invalid beside valid runs", {"-host", "app.corvendale.example", "-replace"}, invalid, 2},
  };
  for (const auto& s : steps) {
    std::vector<std::string> written;
    Sink out = [&](std::string_view text) {
      written.emplace_back(text);
      return true;
    };
    EXPECT_EQ(run(s.args, out, w.client, w.stateDir, w.services), s.status) << s.name;
    EXPECT_EQ(written, std::vector<std::string>{s.line}) << s.name;
  }
  EXPECT_TRUE(w.https.requests.empty());
}

TEST(Run, busyNamesTheEnvironmentAndItsDelay) {
  testing::Workbench w;
  std::vector<std::string> written;
  Sink out = [&](std::string_view text) {
    written.emplace_back(text);
    return true;
  };
  ASSERT_EQ(run({{"-set-default-storage", "file"}}, out, w.client, w.stateDir, w.services), 0);
  // Another run holds the lock through its own handle of config.lock.
  auto holder = w.realFiles->create(w.state("config.lock"), platform::Exclusive::no);
  ASSERT_TRUE(holder.has_value());
  ASSERT_TRUE((*holder)->lock().has_value());
  written.clear();
  std::vector<std::string> args{"-host", "app.corvendale.example", "-project", "p"};
  EXPECT_EQ(run(args, out, w.client, w.stateDir, w.services), 1);
  EXPECT_EQ(written, std::vector<std::string>{
                         "{\"status\":\"busy\",\"environment\":\"prod\",\"retry_after\":3}\n"});
}

}  // namespace
}  // namespace corvendale::front
