#pragma once

#include <cstdint>

#include "workflow/frame.h"
#include "workflow/output.h"

namespace corvendale::workflow {

// What a run with -host does after the sweep, chosen from the invocation, the project's
// connection and its own attempt in the environment: an expired attempt is ended first (and so is
// the live one on -disconnect), then disconnect, resume, forget, report (with the token on
// -token), or the checks before -use and a new start. An expired attempt leaves config.json, which
// is saved, before its record is removed; a record that cannot be removed then is left to a later
// run (state/later_removal.h) and sets cleanup, and the run goes on, a new start included.
Output decide(Frame& f, std::int64_t now, bool& cleanup);

}  // namespace corvendale::workflow
