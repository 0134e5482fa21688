#include "workflow/rollback.h"

#include <string>

#include "state/later_removal.h"

namespace corvendale::workflow {

Output rollback(Frame& f, const state::Record& written, const Error& saveError) {
  // The file on disk decides: the save may have landed although it reported an error.
  auto onDisk = f.store.read();
  if (!onDisk) return failure(onDisk.error());
  if (state::namesId(*onDisk, written.id)) {
    return failure(saveError);
  }
  // The run's own fresh secret: removed with a time limit of its own, or else by a later run.
  auto removal = state::removeNowOrLater(f.services, f.stateDir, written, state::Written::yes);
  Output answer = failure(removal.result ? saveError : removal.result.error());
  answer.cleanupPending = removal.left;
  return answer;
}

}  // namespace corvendale::workflow
