/*
 * Pins the exit status of status words by calling exitStatus directly, in two loops: the first
 * list must give 0, the second 1.
 */
#include "front/exit_status.h"

#include <gtest/gtest.h>

namespace corvendale::front {
namespace {

TEST(ExitStatus, statusWords) {
  // The word is streamed into the message, since one expectation serves the whole loop.
  for (const char* s : {"pending", "connected", "configured", "disconnected", "unconfigured",
                        "default_storage_set"}) {
    EXPECT_EQ(exitStatus(s), 0) << s;
  }
  // The last four are near misses: an empty string, a capital, a trailing space and a trailing
  // line feed must not pass as normal words.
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
