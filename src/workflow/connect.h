#pragma once

#include <string_view>

#include "platform/platform.h"
#include "service/client.h"
#include "workflow/invocation.h"
#include "workflow/output.h"

namespace corvendale::workflow {

// One run under the state lock: makes or checks the state directory, takes the lock (else
// "busy"), reads the configuration, then sets the default storage, or sweeps and decides.
// Always a result record, never an error.
Output connect(std::string_view stateDir, service::Client& c, const Invocation& inv,
               platform::Services& services);

}  // namespace corvendale::workflow
