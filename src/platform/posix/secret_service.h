#pragma once

#include <chrono>
#include <memory>

#include "platform/credential_store.h"

namespace corvendale::platform::posix {

// How long the command's Secret Service store may wait: for one operation in all (a write, a read
// or a removal, each a few calls), for all the operations of a run together, and for the removal
// of a record the run has just written (undoWrite), which has a limit of its own.
struct SecretServiceLimits {
  std::chrono::milliseconds operation{5000};
  std::chrono::milliseconds run{10000};
  std::chrono::milliseconds undo{2000};
};

// The credential store in the Secret Service of the session bus, default collection: one item
// per target, labelled with the target name, with the attributes "target" (the target name) and
// "username", the blob as its secret. Lookups and deletions go by the "target" attribute. Nothing
// is ever unlocked, so no call prompts: a locked collection is an error, as is a service that
// cannot be reached or does not answer within the limit (for the whole operation). A missing
// item is ErrorKind::notFound; every other failure ErrorKind::other, with a text that never holds
// the blob. Once one call has gone unanswered within the limit, or the run's operations have
// taken its whole time (slow answers count too), every later call of the store fails at once (a
// run pays for a frozen or a slow service once); undoWrite still asks, within its own limit. The
// bus is the one of DBUS_SESSION_BUS_ADDRESS or the user's $XDG_RUNTIME_DIR/bus; without either the
// store is out of reach, and nothing is made or started to find one. A write that stores its item
// but cannot remove an older item of the target removes its own item again before it fails.
std::unique_ptr<CredentialStore> secretServiceStore(const SecretServiceLimits& limits);

}  // namespace corvendale::platform::posix
