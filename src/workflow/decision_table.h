#pragma once

#include <cstdint>

#include "workflow/frame.h"
#include "workflow/output.h"

namespace corvendale::workflow {

// What a run with -host does after the sweep, chosen from the invocation, the project's
// connection and its own attempt in the environment: an expired attempt is ended first (and so is
// the live one on -disconnect), then disconnect, resume, forget, report (with the token on
// -token), or the checks before -use and a new start. An expired attempt whose record cannot be
// removed stays filed and sets cleanup; the run goes on without it, except that no new attempt is
// started over it.
Output decide(Frame& f, std::int64_t now, bool& cleanup);

}  // namespace corvendale::workflow
