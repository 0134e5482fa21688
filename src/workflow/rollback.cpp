#include "workflow/rollback.h"

#include <string>

namespace corvendale::workflow {

namespace {
bool namesAttempt(const state::Config& c, const std::string& id) {
  bool named = false;
  c.pending.forEach([&](std::string_view, std::string_view, const state::Pending& attempt) {
    named = named || attempt.id == id;
  });
  return named;
}
}  // namespace

Output rollback(Frame& f, const state::Record& written, const Error& saveError) {
  // The file on disk decides: the save may have landed although it reported an error.
  auto onDisk = f.store.read();
  if (!onDisk) return failure(onDisk.error());
  if (onDisk->connections.contains(written.id) || namesAttempt(*onDisk, written.id)) {
    return failure(saveError);
  }
  if (auto removed = written.remove(f.services, f.stateDir); !removed) {
    return failure(removed.error());
  }
  return failure(saveError);
}

}  // namespace corvendale::workflow
