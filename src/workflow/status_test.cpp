#include "workflow/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvendale::workflow {
namespace {

// Every status prints its word and exits with its status: 0 for the seven normal outcomes, 2 for
// an invalid invocation, 1 for everything else. Words and exit statuses are what callers parse.
TEST(ExitStatus, statusWords) {
  struct Row {
    std::string word;
    int exit;
  };
  const std::vector<Row> want = {
      {"pending", 0},           {"connected", 0},
      {"configured", 0},        {"disconnected", 0},
      {"unconfigured", 0},      {"default_storage_set", 0},
      {"version", 0},           {"busy", 1},
      {"expired", 1},           {"no_attempt", 1},
      {"storage_required", 1},  {"confirmation_required", 1},
      {"wrong_connection", 1},  {"changed", 1},
      {"restart_required", 1},  {"denied", 1},
      {"invalid", 1},           {"conflict", 1},
      {"consumed", 1},          {"rate_limited", 1},
      {"unauthorized", 1},      {"forbidden", 1},
      {"account_mismatch", 1},  {"unavailable", 1},
      {"invalid_response", 1},  {"storage_error", 1},
      {"invalid_arguments", 2},
  };
  ASSERT_EQ(everyValue<Status>.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Status s = everyValue<Status>[i];
    EXPECT_EQ(wordOf(s), want[i].word) << i;
    EXPECT_EQ(exitStatus(s), want[i].exit) << want[i].word;
    EXPECT_EQ(valueNamed<Status>(want[i].word), s) << want[i].word;
  }
  for (const char* other : {"", "Pending", "pending ", "connected\n"}) {
    EXPECT_FALSE(valueNamed<Status>(other)) << other;
  }
}

}  // namespace
}  // namespace corvendale::workflow
