#pragma once

#include <string_view>

#include "state/config.h"
#include "state/storage.h"
#include "workflow/frame.h"
#include "workflow/output.h"

namespace corvendale::workflow {

// Opens a sign-in session on the service of the run's environment, stores the attempt record in
// the storage and then the configuration that names it, and answers "pending" with the
// authorization URL. previous is the project's connection in the environment (empty when none).
Output start(Frame& f, std::string_view previous, state::Storage storage);

// Answers the live attempt again, with the URL it was started with; nothing is sent or written.
Output answerAgain(Frame& f, const state::Pending& live);

}  // namespace corvendale::workflow
