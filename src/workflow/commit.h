#pragma once

#include "workflow/frame.h"
#include "workflow/output.h"

namespace corvendale::workflow {

// Saves the whole configuration; the given answer on success, else the failure of the save.
output commit(frame& f, output answer);

}  // namespace corvendale::workflow
