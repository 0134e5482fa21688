/*
 * Checks how failure() turns an Error into the Output a run answers with. Each row builds one
 * Error, alone, wrapped or joined, and compares the entire Output, not just its status. The rows
 * pin two rules: a named value counts by identity and only when it stands alone, while a retry
 * delay is found through joins and wraps. What is neither ends as storageError.
 */
#include "workflow/output.h"

#include <gtest/gtest.h>

namespace corvendale::workflow {
namespace {

TEST(Failure, statusOfEachError) {
  const Error removal =
      Error::system(ErrorKind::notFound, "unlink /s/attempts/x/pending.json: gone");
  // Fields a row does not name keep their defaults, so the row for retry 3 also demands that
  // nothing else is set.
  struct {
    const char* name;
    Error err;
    Output want;
  } rows[] = {
      {"unauthorized", errors::unauthorized, {.status = Status::unauthorized}},
      {"forbidden", errors::forbidden, {.status = Status::forbidden}},
      {"account_mismatch", errors::accountMismatch, {.status = Status::accountMismatch}},
      {"invalid_response", errors::invalidResponse, {.status = Status::invalidResponse}},
      {"unavailable", errors::unavailable, {.status = Status::unavailable}},
      {"retry delay", Error::retryAfter(3), {.status = Status::rateLimited, .retry = 3}},
      {"system error", removal, {.status = Status::storageError}},
      {"permission denied",
       permissionDenied("open /s/config.json"),
       {.status = Status::storageError}},
      {"invalid response joined with a removal error",
       Error::join({errors::invalidResponse, removal}),
       {.status = Status::storageError}},
      {"joined retry delay",
       Error::join({removal, Error::retryAfter(7)}),
       {.status = Status::rateLimited, .retry = 7}},
      {"wrapped retry delay inside a join",
       Error::join({errors::unavailable, Error::wrap("poll", Error::retryAfter(120))}),
       {.status = Status::rateLimited, .retry = 120}},
      {"wrapped named value",
       Error::wrap("read back", errors::accountMismatch),
       {.status = Status::storageError}},
      {"joined single named value",
       Error::join({errors::unauthorized}),
       {.status = Status::storageError}},
      {"same text, other identity",
       Error::system(ErrorKind::other, "forbidden"),
       {.status = Status::storageError}},
  };
  for (const auto& r : rows) EXPECT_EQ(failure(r.err), r.want) << r.name;
}

}  // namespace
}  // namespace corvendale::workflow
