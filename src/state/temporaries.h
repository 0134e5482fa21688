#pragma once

#include <string_view>

#include "platform/platform.h"
#include "state/config.h"

namespace corvendale::state {

// Removes what interrupted writes left: the temporaries ("." + Identifier) in the state
// directory, and those in every record directory that the configuration does not name. Every
// record is written once, into the directory of a fresh id, before any configuration names it,
// so a named directory never holds one, while the directory of a record that never landed is
// never written again. Only a holder of the lock may call it (no other writer is then at work).
// Best effort: what cannot be listed or removed is left for a later run.
void removeStaleTemporaries(platform::Services& services, std::string_view stateDir,
                            const Config& c);

}  // namespace corvendale::state
