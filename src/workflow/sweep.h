#pragma once

#include <cstdint>

#include "workflow/frame.h"

namespace corvendale::workflow {

// Ends the expired attempts of every (project, environment) pair but the run's own. A removal
// that fails is left for a later run, and so are the keyring attempts still to visit once the
// keyring's time for the run is spent (they stay filed); true when anything was left (the
// answer's "cleanup_pending").
bool sweep(Frame& f, std::int64_t now);

}  // namespace corvendale::workflow
