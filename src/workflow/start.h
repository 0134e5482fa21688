#pragma once

#include <string_view>

#include "base/error.h"
#include "service/environment_table.h"
#include "state/config.h"
#include "state/records.h"
#include "workflow/frame.h"
#include "workflow/output.h"

namespace corvendale::workflow {

// Opens a sign-in session on app's service, stores the attempt record and then the configuration
// that names it, and answers "pending" with the authorization URL. previous is the project's
// connection in the environment (empty when none).
Output start(Frame& f, const service::App& app, std::string_view previous, state::Storage storage,
             std::string_view project, std::string_view environment);

// Answers the live attempt again, with the URL it was started with; nothing is sent or written.
Output answerAgain(const state::Pending& live, Frame& f, std::string_view environment);

}  // namespace corvendale::workflow
