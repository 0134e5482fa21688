#include "front/printed_line.h"

#include <gtest/gtest.h>

namespace corvendale::front {
namespace {

using workflow::output;

TEST(Line, ExactBytes) {
  struct {
    const char* name;
    output record;
    std::string want;
  } rows[] = {
      {"status only", {.Status = "invalid_arguments"}, "{\"status\":\"invalid_arguments\"}\n"},
      {"busy",
       {.Status = "busy", .Environment = "prod", .Retry = 3},
       "{\"status\":\"busy\",\"environment\":\"prod\",\"retry_after\":3}\n"},
      {"every member in table order",
       {.CleanupPending = true,
        .Status = "pending",
        .Environment = "test",
        .Connection = "C",
        .Storage = "keyring",
        .DefaultStorage = "file",
        .URL = "https://a.example/authorize?a=1&b=<2>",
        .Expires = 1767225600,
        .Retry = 3},
       "{\"cleanup_pending\":true,\"status\":\"pending\",\"environment\":\"test\","
       "\"connection\":\"C\",\"storage\":\"keyring\",\"default_storage\":\"file\","
       "\"url\":\"https://a.example/authorize?a=1&b=<2>\",\"expires_at\":1767225600,"
       "\"retry_after\":3}\n"},
      {"empty status is still written", {}, "{\"status\":\"\"}\n"},
      {"negative numbers are no empty ones",
       {.Status = "x", .Expires = -1, .Retry = -2},
       "{\"status\":\"x\",\"expires_at\":-1,\"retry_after\":-2}\n"},
      {"escapes but no html escapes",
       {.Status = "s", .URL = "q\"\\\n\x01\u2028\u2029&<>/"},
       "{\"status\":\"s\",\"url\":\"q\\\"\\\\\\n\\u0001\\u2028\\u2029&<>/\"}\n"},
      {"invalid UTF-8",
       {.Status = "s",
        .Storage = "a\xff"
                   "b"},
       "{\"status\":\"s\",\"storage\":\"a\\ufffdb\"}\n"},
  };
  for (const auto& r : rows) EXPECT_EQ(line(r.record), r.want) << r.name;
}

}  // namespace
}  // namespace corvendale::front
