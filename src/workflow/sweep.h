#pragma once

#include <cstdint>

#include "workflow/frame.h"

namespace corvendale::workflow {

// Ends the expired attempts of every (project, environment) pair but the run's own. A removal
// that fails is left for a later run; true when any failed (the answer's "cleanup_pending").
bool sweep(Frame& f, std::int64_t now);

}  // namespace corvendale::workflow
