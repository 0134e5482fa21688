#pragma once

#include <string_view>

namespace corvendale::platform {

// The record that stands in for the run's own when the run cannot finish it: memory that runs
// out where no error can be returned (inside a library, or past every catch), an exception that
// nothing catches. "storage_error", with the environment once setStandIn has named it.
void setStandIn(std::string_view line);
// Prints the stand-in unless a record went out through writeRecord, then ends the process with
// exit status 1. Allocates nothing.
[[noreturn]] void endWithStandIn();
// writeOutput (process.h) of the run's record, which from then on is the run's only record.
bool writeRecord(std::string_view line);

}  // namespace corvendale::platform
