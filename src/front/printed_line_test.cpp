/*
 * Pins the bytes that line makes from a workflow::Output, since callers parse them: member names,
 * their order, the escapes and the closing line feed. One table holds the records and their
 * expected text, and one loop compares them.
 */
#include "front/printed_line.h"

#include <gtest/gtest.h>

namespace corvendale::front {
namespace {

using state::Storage;
using workflow::Output;
using workflow::Status;

// Unset members are left out: busy in prod with retry 3 gives just three members. A test of -1 and
// -2 keeps "unset" from meaning "not positive". Quotes, backslashes, control characters and U+2028
// are escaped, while "&", "<", ">" and "/" stay as they are.
TEST(Line, exactBytes) {
  struct {
    const char* name;
    Output record;
    std::string want;
  } rows[] = {
      {"status only", {.status = Status::invalidArguments}, "{\"status\":\"invalid_arguments\"}\n"},
      {"busy",
       {.status = Status::busy, .environment = "prod", .retry = 3},
       "{\"status\":\"busy\",\"environment\":\"prod\",\"retry_after\":3}\n"},
      {"every member in table order",
       {.cleanupPending = true,
        .status = Status::pending,
        .environment = "test",
        .connection = "C",
        .storage = Storage::keyring,
        .defaultStorage = Storage::file,
        .url = "https://a.example/authorize?a=1&b=<2>",
        .expires = 1767225600,
        .retry = 3},
       "{\"cleanup_pending\":true,\"status\":\"pending\",\"environment\":\"test\","
       "\"connection\":\"C\",\"storage\":\"keyring\",\"default_storage\":\"file\","
       "\"url\":\"https://a.example/authorize?a=1&b=<2>\",\"expires_at\":1767225600,"
       "\"retry_after\":3}\n"},
      {"a record that names nothing else",
       {.status = Status::storageError},
       "{\"status\":\"storage_error\"}\n"},
      {"negative numbers are no empty ones",
       {.status = Status::pending, .expires = -1, .retry = -2},
       "{\"status\":\"pending\",\"expires_at\":-1,\"retry_after\":-2}\n"},
      {"escapes but no html escapes",
       {.status = Status::pending, .url = "q\"\\\n\x01\u2028\u2029&<>/"},
       "{\"status\":\"pending\",\"url\":\"q\\\"\\\\\\n\\u0001\\u2028\\u2029&<>/\"}\n"},
      {"invalid UTF-8",
       {.status = Status::configured,
        .connection = "a\xff"
                      "b"},
       "{\"status\":\"configured\",\"connection\":\"a\\ufffdb\"}\n"},
  };
  // The row's name tells which record failed.
  for (const auto& r : rows) EXPECT_EQ(line(r.record), r.want) << r.name;
}

}  // namespace
}  // namespace corvendale::front
