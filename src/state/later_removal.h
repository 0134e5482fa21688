#pragma once

#include <string_view>

#include "base/error.h"
#include "platform/platform.h"
#include "state/config.h"
#include "state/records.h"

// Records that a run meant to remove and could not (a credential store out of reach or frozen, a
// file that would not go) are removed by a later run instead of being lost track of: their names
// are noted in the state directory, in "leftovers.json", and the next run that saves its
// configuration removes every noted record that the configuration does not name.
//
// Why a note, and not a search of the storages: the Secret Service can only be searched by exact
// attributes, so finding the command's items that config.json does not name would mean listing
// the whole default collection (every item of every other program, one D-Bus call each to read
// its attributes) on every saving run; the note costs a saving run one failed open while it is
// absent (nearly always), works the same for both storages and on every platform, and is written
// only when a removal has already failed. It names records by storage, kind and id, which
// config.json names too: never a secret. config.json itself keeps its format, so that an older
// reader of it meets nothing new. A report, which saves nothing, never reads the note.
namespace corvendale::state {

// The note's name in the state directory. An owner-only file, replaced whole like every other.
inline constexpr std::string_view leftoversName = "leftovers.json";

// Whose record a removal takes away, which decides how long it may wait on a credential store.
// A record this run has just written holds a fresh secret that nothing else will name once the
// run gives up on it: its removal gets a time limit of its own, even after the run's other calls
// to the store have used up theirs (CredentialStore::undoWrite).
enum class Written { no, yes };

struct Removal {
  Result<void> result;  // the removal's own outcome
  bool left = false;    // it failed, and the record is left for a later run: "cleanup_pending"
};

// The one way a run removes a record that the configuration it saves (or has saved) does not
// name: at once, or else noted for a later run. A record that does not exist counts as removed.
// Only a holder of the lock may call it. A note that cannot be written is said in the trace; the
// record then counts as left all the same.
Removal removeNowOrLater(platform::Services& services, std::string_view stateDir, const Record& r,
                         Written whose);

// For a run that has saved its configuration c (which is then the one on disk): removes the noted
// records that c does not name, drops from the note those that c names, and keeps the note of
// what still cannot be removed. True when records are still left ("cleanup_pending"). Without a
// note it costs one failed open.
bool removeLeftovers(platform::Services& services, std::string_view stateDir, const Config& c);

}  // namespace corvendale::state
