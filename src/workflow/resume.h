#pragma once

#include "state/config.h"
#include "workflow/frame.h"
#include "workflow/output.h"

namespace corvendale::workflow {

// -resume: takes the run's live attempt one step on. Polls the service and answers "pending"
// again, ends the attempt with the service's final word, or exchanges the code, checks and stores
// the token as a new connection and answers "connected". Every final word clears the attempt
// before it is acted on; a project whose connection changed since the start answers "changed".
Output resume(Frame& f, const state::Pending& live);

}  // namespace corvendale::workflow
