#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "service/attempt.h"
#include "service/environment_table.h"
#include "state/config.h"
#include "state/records.h"
#include "workflow/frame.h"
#include "workflow/output.h"

// Operations on a project's sign-in attempt in progress (the stored state::Pending entry and
// its attempt record).
namespace corvendale::workflow::pending {

// The "pending" answer: retry in 3 seconds, the entry's storage and expiry, and the URL (left
// out when empty).
Output waiting(const state::Pending& q, std::string_view url);

// Ends the attempt filed under (project, environment): removes its record (a missing one counts
// as removed), deletes its entry and saves the configuration. A failed removal returns before
// the configuration is touched; after a failed save the deletion stays in memory.
Result<void> clear(const state::Pending& q, Frame& f, std::string_view project,
                   std::string_view environment);

// The second half of clear(): deletes the entry filed under (project, environment) and saves.
Result<void> drop(Frame& f, std::string_view project, std::string_view environment);

struct Loaded {
  service::App app;  // the environment record of the attempt's own host
  service::Attempt opened;
};
// Reads and decodes the attempt record, and accepts it only when its host is in the environment
// table with this environment name, its state is valid and its verifier and proof are
// Identifiers; an unusable record gives an invalid-argument error.
Result<Loaded> load(const state::Pending& q, Frame& f, std::string_view environment);

// Takes the live attempt of (app's environment, project) one step on: polls the service and
// answers "pending" again, ends the attempt with the service's final word, or exchanges the code,
// checks and stores the token as a new connection and answers "connected". Every final status
// clears the attempt before it is acted on.
Output finish(const state::Pending& q, Frame& f, const service::App& app, std::string_view project);

}  // namespace corvendale::workflow::pending
