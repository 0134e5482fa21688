#include "front/printed_line.h"

#include <gtest/gtest.h>

namespace corvendale::front {
namespace {

using workflow::Output;

TEST(Line, exactBytes) {
  struct {
    const char* name;
    Output record;
    std::string want;
  } rows[] = {
      {"status only", {.status = "invalid_arguments"}, "{\"status\":\"invalid_arguments\"}\n"},
      {"busy",
       {.status = "busy", .environment = "prod", .retry = 3},
       "{\"status\":\"busy\",\"environment\":\"prod\",\"retry_after\":3}\n"},
      {"every member in table order",
       {.cleanupPending = true,
        .status = "pending",
        .environment = "test",
        .connection = "C",
        .storage = "keyring",
        .defaultStorage = "file",
        .url = "https://a.example/authorize?a=1&b=<2>",
        .expires = 1767225600,
        .retry = 3},
       "{\"cleanup_pending\":true,\"status\":\"pending\",\"environment\":\"test\","
       "\"connection\":\"C\",\"storage\":\"keyring\",\"default_storage\":\"file\","
       "\"url\":\"https://a.example/authorize?a=1&b=<2>\",\"expires_at\":1767225600,"
       "\"retry_after\":3}\n"},
      {"empty status is still written", {}, "{\"status\":\"\"}\n"},
      {"negative numbers are no empty ones",
       {.status = "x", .expires = -1, .retry = -2},
       "{\"status\":\"x\",\"expires_at\":-1,\"retry_after\":-2}\n"},
      {"escapes but no html escapes",
       {.status = "s", .url = "q\"\\\n\x01\u2028\u2029&<>/"},
       "{\"status\":\"s\",\"url\":\"q\\\"\\\\\\n\\u0001\\u2028\\u2029&<>/\"}\n"},
      {"invalid UTF-8",
       {.status = "s",
        .storage = "a\xff"
                   "b"},
       "{\"status\":\"s\",\"storage\":\"a\\ufffdb\"}\n"},
  };
  for (const auto& r : rows) EXPECT_EQ(line(r.record), r.want) << r.name;
}

}  // namespace
}  // namespace corvendale::front
