#include "workflow/output.h"

#include <gtest/gtest.h>

namespace corvendale::workflow {
namespace {

TEST(Failure, StatusOfEachError) {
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
  for (const auto& r : rows) EXPECT_EQ(failure(r.err), r.want) << r.name;
}

}  // namespace
}  // namespace corvendale::workflow
