#pragma once

#include "workflow/frame.h"
#include "workflow/output.h"

namespace corvendale::workflow {

// Ends the stored connection that -forget names, of the run's environment: every project's
// mapping to it and its entry leave the configuration, which is saved, and only then is its
// record removed from its storage, so that a crash in between leaves an unused record, never a
// configuration that names a missing one. A record that cannot be removed sets cleanup and is
// noted for a later run, which removes it (state/later_removal.h). "disconnected";
// "wrong_connection", changing nothing, for an id that is no connection of the environment. An
// attempt whose previous connection it was is left alone.
Output forget(Frame& f, bool& cleanup);

}  // namespace corvendale::workflow
