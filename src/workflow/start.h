#pragma once

#include <string_view>

#include "base/error.h"
#include "front/output.h"
#include "service/oauth_hosts.h"
#include "state/config.h"
#include "state/records.h"
#include "workflow/frame.h"

namespace corvendale::workflow {

// Opens a sign-in session on app's service, stores the attempt record and then the configuration
// that names it, and answers "pending" with the authorization URL. previous is the project's
// connection in the environment (empty when none); storage is "file" or "keyring".
front::output start(frame& f, const service::App& app, std::string_view previous,
                    std::string_view storage, std::string_view project,
                    std::string_view environment);

// Answers the live attempt again, with the URL it was started with; nothing is sent or written.
front::output answerAgain(const state::pending& live, frame& f, std::string_view environment);

// Undoes the write of a record after the configuration naming it could not be saved: re-reads the
// configuration from disk and removes the record unless that names its id (as a connection or as
// any attempt). Always a failure record: of the save error, or of the re-read or removal error.
front::output rollback(frame& f, const state::record& written, const error& saveError);

}  // namespace corvendale::workflow
