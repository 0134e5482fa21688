#pragma once

#include <string_view>

namespace corvendale::platform {

// The record that stands in for the run's own when the run cannot finish it: memory that runs
// out where no error can be returned (inside a library, or past every catch), an exception that
// nothing catches, the run's deadline passed (deadline.h). "storage_error", with the environment
// once setStandIn has named it.
//
// A run prints one record: the first of writeRecord and the stand-in to claim it is printed, and
// the other never is, from whichever thread each comes.
void setStandIn(std::string_view line);
// Prints the stand-in unless a record went out through writeRecord, then ends the process with
// exit status 1. Allocates nothing.
[[noreturn]] void endWithStandIn();
// Claims the run's record for the stand-in and prints it: true when it was printed here (the
// caller then ends the process at once, with exit status 1), false when the run's own record
// claimed it first (or another thread's stand-in did). Allocates nothing.
bool printStandIn();
// writeOutput (process.h) of the run's record, which from then on is the run's only record. When
// the stand-in has been claimed first, it never returns: the thread that claimed it ends the
// process.
bool writeRecord(std::string_view line);

}  // namespace corvendale::platform
