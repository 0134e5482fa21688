#pragma once

#include <string_view>

#include "base/error.h"
#include "service/attempt.h"
#include "service/environment_table.h"
#include "state/config.h"
#include "workflow/frame.h"
#include "workflow/output.h"

// The operations of a sign-in attempt in progress: its state::Pending entry and its attempt
// record (state::Pending::record()).
namespace corvendale::workflow {

// The "pending" answer of the attempt: retry in 3 seconds, its storage and expiry, and the URL
// (left out when empty). Every "pending" answer is made here.
Output waiting(const state::Pending& attempt, std::string_view url);

// Ends the attempt filed under (project, environment): deletes its entry and saves the
// configuration, then removes its record (a missing one counts as removed). A failed save
// returns its error with the record and the entry kept, on disk and in memory alike. A record
// that cannot be removed is left for a later run (state/later_removal.h): true then, the
// answer's "cleanup_pending".
Result<bool> clearAttempt(Frame& f, const state::Pending& attempt, std::string_view project,
                          std::string_view environment);

struct LoadedAttempt {
  service::App app;  // the environment record of the attempt's own host
  service::Attempt opened;
};
// Reads and decodes the attempt's record, and accepts it only when its host is in the
// environment table with the run's environment name, its state is valid and its verifier and
// proof are Identifiers; an unusable record gives an invalid-argument error.
Result<LoadedAttempt> loadAttempt(Frame& f, const state::Pending& attempt);

}  // namespace corvendale::workflow
