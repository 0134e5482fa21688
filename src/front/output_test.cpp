/*
 * Checks the three functions that turn a result into what the caller sees: failure maps an error
 * to a record, line writes a record as JSON, and exitStatus maps its status word to 0 or 1. The
 * tests for the first two are tables whose rows hold an input and the full expected result, so a
 * new case is one more row. Nothing is read from disk or requested.
 */
#include "front/output.h"

#include <gtest/gtest.h>

namespace corvendale::front {
namespace {

// The order of the checks in failure decides the mixed rows. A delay is looked for first and is
// found through joins and wraps, so unavailable joined with a wrapped retryAfter(120) gives
// rate_limited with 120. A named value counts only when it is the error itself: wrapped, or joined
// even on its own, it becomes storage_error. The last row has the text "forbidden" but not that
// identity, so it becomes storage_error too.
TEST(Failure, StatusOfEachError) {
  // Stands for a local fault; alone it gives storage_error, and joined with invalid_response it
  // still does, but joined with a delay it gives way to rate_limited.
  const error removal = error::system(sys::notFound, "unlink /s/attempts/x/pending.json: gone");
  struct {
    const char* name;
    error err;
    output want;
  } rows[] = {
      {"unauthorized", errors::unauthorized, {.Status = "unauthorized"}},
      {"forbidden", errors::forbidden, {.Status = "forbidden"}},
      {"account_mismatch", errors::account_mismatch, {.Status = "account_mismatch"}},
      {"invalid_response", errors::invalid_response, {.Status = "invalid_response"}},
      {"unavailable", errors::unavailable, {.Status = "unavailable"}},
      {"retry delay", error::retryAfter(3), {.Status = "rate_limited", .Retry = 3}},
      {"system error", removal, {.Status = "storage_error"}},
      {"permission denied", permissionDenied("open /s/config.json"), {.Status = "storage_error"}},
      {"invalid response joined with a removal error",
       error::join({errors::invalid_response, removal}),
       {.Status = "storage_error"}},
      {"joined retry delay",
       error::join({removal, error::retryAfter(7)}),
       {.Status = "rate_limited", .Retry = 7}},
      {"wrapped retry delay inside a join",
       error::join({errors::unavailable, error::wrap("poll", error::retryAfter(120))}),
       {.Status = "rate_limited", .Retry = 120}},
      {"wrapped named value",
       error::wrap("read back", errors::account_mismatch),
       {.Status = "storage_error"}},
      {"joined single named value",
       error::join({errors::unauthorized}),
       {.Status = "storage_error"}},
      {"same text, other identity",
       error::system(sys::other, "forbidden"),
       {.Status = "storage_error"}},
  };
  // Whole records are compared, so a stray Retry or any other member that failure should leave
  // empty also fails the row.
  for (const auto& r : rows) EXPECT_EQ(failure(r.err), r.want) << r.name;
}

// Members left empty or zero are not written, except the status, which appears even as an empty
// string. Negative numbers are not zero and so are written. An invalid byte such as 0xff comes out
// as the replacement character, written as an escape.
TEST(Line, ExactBytes) {
  struct {
    const char* name;
    output record;
    // Written with C++ escapes: \\n is the two characters of a JSON escape, while the final \n is
    // the real line feed that line appends.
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

TEST(ExitStatus, StatusWords) {
  for (const char* s : {"pending", "connected", "configured", "disconnected", "unconfigured",
                        "default_storage_set"}) {
    EXPECT_EQ(exitStatus(s), 0) << s;
  }
  // The closing entries differ from normal words by case, a space or a line feed, or are empty;
  // exact comparison sends them to 1.
  for (const char* s : {"busy",
                        "expired",
                        "no_attempt",
                        "storage_required",
                        "confirmation_required",
                        "wrong_connection",
                        "changed",
                        "restart_required",
                        "denied",
                        "invalid",
                        "conflict",
                        "consumed",
                        "rate_limited",
                        "unauthorized",
                        "forbidden",
                        "account_mismatch",
                        "unavailable",
                        "invalid_response",
                        "storage_error",
                        "invalid_arguments",
                        "",
                        "Pending",
                        "pending ",
                        "connected\n"}) {
    EXPECT_EQ(exitStatus(s), 1) << s;
  }
}

}  // namespace
}  // namespace corvendale::front
