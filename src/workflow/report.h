#pragma once

#include <optional>
#include <string>

#include "state/config.h"
#include "workflow/frame.h"
#include "workflow/output.h"

namespace corvendale::workflow {

// The status report of a run without -storage, -use, -resume or -disconnect: "configured" with
// the project's connection (and the live attempt's expiry), else the live attempt's "pending"
// without its URL, else "unconfigured" with the default storage.
Output report(Frame& f, const std::string& connection, const std::optional<state::Pending>& live);

}  // namespace corvendale::workflow
