#include "state/temporaries.h"

#include <string>
#include <unordered_set>

#include "base/identifier.h"
#include "platform/path.h"

namespace corvendale::state {

namespace {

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

std::unordered_set<std::string_view> attemptIds(const Config& c) {
  std::unordered_set<std::string_view> ids;
  for (const auto& [project, environments] : c.pending) {
    if (!environments) continue;
    for (const auto& [environment, q] : *environments) ids.insert(q.id);
  }
  return ids;
}

}  // namespace

void removeStaleTemporaries(platform::Services& services, std::string_view stateDir,
                            const Config& c) {
  removeTemporaries(services.files, std::string(stateDir));
  const auto attempts = attemptIds(c);
  for (const char* kind : {"attempts", "connections"}) {
    std::string kindDir = platform::path::join(stateDir, kind);
    auto ids = services.files.list(kindDir);
    if (!ids) continue;
    for (const auto& id : *ids) {
      if (!validId(id)) continue;
      bool named =
          kind == std::string_view("attempts") ? attempts.contains(id) : c.connections.contains(id);
      if (!named) removeTemporaries(services.files, platform::path::join(kindDir, id));
    }
  }
}

}  // namespace corvendale::state
