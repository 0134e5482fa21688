/*
 * Sweeps up the temporary files of interrupted writes, first in the state directory and then in
 * the record directories that the configuration does not name. The ids of pending attempts are
 * gathered once into a set, while connections are looked up in the configuration directly. A
 * directory that cannot be listed is passed over.
 */
#include "state/temporaries.h"

#include <string>
#include <unordered_set>

#include "base/identifier.h"
#include "platform/path.h"
#include "state/records.h"

namespace corvendale::state {

namespace {

// The length is tested first, so front() and substr(1) are not reached with an empty name. The 44
// characters are the dot and an id of 43.
bool temporaryName(std::string_view name) {
  return name.size() == 44 && name.front() == '.' && validId(name.substr(1));
}

void removeTemporaries(platform::FileSystem& files, const std::string& dir) {
  auto names = files.list(dir);
  if (!names) return;
  for (const auto& name : *names) {
    if (temporaryName(name)) (void)files.removeFile(platform::path::join(dir, name));
  }
}

// The set holds views of the configuration's ids, so it must not outlive the configuration.
std::unordered_set<std::string_view> attemptIds(const Config& c) {
  std::unordered_set<std::string_view> ids;
  c.pending.forEach(
      [&](std::string_view, std::string_view, const Pending& attempt) { ids.insert(attempt.id); });
  return ids;
}

// Whether the configuration names the record of this kind and id.
bool named(const Config& c, const std::unordered_set<std::string_view>& attempts, RecordKind kind,
           std::string_view id) {
  switch (kind) {
    case RecordKind::attempts:
      return attempts.contains(id);
    case RecordKind::connections:
      return c.connections.contains(id);
  }
  return false;
}

}  // namespace

void removeStaleTemporaries(platform::Services& services, std::string_view stateDir,
                            const Config& c) {
  removeTemporaries(services.files, std::string(stateDir));
  const auto attempts = attemptIds(c);
  for (RecordKind kind : everyValue<RecordKind>) {
    std::string kindDir = platform::path::join(stateDir, wordOf(kind));
    auto ids = services.files.list(kindDir);
    if (!ids) continue;
    for (const auto& id : *ids) {
      if (!validId(id)) continue;
      if (!named(c, attempts, kind, id)) {
        removeTemporaries(services.files, platform::path::join(kindDir, id));
      }
    }
  }
}

}  // namespace corvendale::state
