#pragma once

#include "workflow/frame.h"
#include "workflow/output.h"

namespace corvendale::workflow {

// Maps the invocation's project to the existing connection named by -use, once the connection is
// known to be of the run's environment and its stored token is confirmed by the account service.
// "wrong_connection" for an unknown id or one of another environment.
Output reuse(Frame& f);

}  // namespace corvendale::workflow
