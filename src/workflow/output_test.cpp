#include "workflow/output.h"

#include <gtest/gtest.h>

namespace corvendale::workflow {
namespace {

TEST(Failure, statusOfEachError) {
  const Error removal =
      Error::system(ErrorKind::notFound, "unlink /s/attempts/x/pending.json: gone");
  struct {
    const char* name;
    Error err;
    Output want;
  } rows[] = {
      {"unauthorized", errors::unauthorized, {.status = "unauthorized"}},
      {"forbidden", errors::forbidden, {.status = "forbidden"}},
      {"account_mismatch", errors::accountMismatch, {.status = "account_mismatch"}},
      {"invalid_response", errors::invalidResponse, {.status = "invalid_response"}},
      {"unavailable", errors::unavailable, {.status = "unavailable"}},
      {"retry delay", Error::retryAfter(3), {.status = "rate_limited", .retry = 3}},
      {"system error", removal, {.status = "storage_error"}},
      {"permission denied", permissionDenied("open /s/config.json"), {.status = "storage_error"}},
      {"invalid response joined with a removal error",
       Error::join({errors::invalidResponse, removal}),
       {.status = "storage_error"}},
      {"joined retry delay",
       Error::join({removal, Error::retryAfter(7)}),
       {.status = "rate_limited", .retry = 7}},
      {"wrapped retry delay inside a join",
       Error::join({errors::unavailable, Error::wrap("poll", Error::retryAfter(120))}),
       {.status = "rate_limited", .retry = 120}},
      {"wrapped named value",
       Error::wrap("read back", errors::accountMismatch),
       {.status = "storage_error"}},
      {"joined single named value",
       Error::join({errors::unauthorized}),
       {.status = "storage_error"}},
      {"same text, other identity",
       Error::system(ErrorKind::other, "forbidden"),
       {.status = "storage_error"}},
  };
  for (const auto& r : rows) EXPECT_EQ(failure(r.err), r.want) << r.name;
}

}  // namespace
}  // namespace corvendale::workflow
