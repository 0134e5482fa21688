#pragma once

#include "workflow/frame.h"
#include "workflow/output.h"

namespace corvendale::workflow {

// The answer of -token: the status report as it was made, and with "configured" also the
// connection's token as read from its storage ("access_token", a secret). A token record that is
// missing, unreadable or holds no token is "storage_error".
Output withToken(Frame& f, Output report);

}  // namespace corvendale::workflow
