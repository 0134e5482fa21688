#pragma once

#include "workflow/frame.h"
#include "workflow/output.h"

namespace corvendale::workflow {

// Saves the whole configuration; the given answer on success, else the failure of the save.
Output commit(Frame& f, Output answer);

}  // namespace corvendale::workflow
