#include "workflow/start.h"

#include <string>

#include "base/identifier.h"
#include "workflow/pending.h"

namespace corvendale::workflow {

front::output start(frame& f, const service::App& app, std::string_view previous,
                    std::string_view storage, std::string_view project,
                    std::string_view environment) {
  auto opened = f.client.start(app, previous);
  if (!opened) return front::failure(opened.error());

  const state::pending entry{.ID = identifier::random(f.sys.rng),
                             .Storage = std::string(storage),
                             .Expires = opened->expires};
  const state::record stored = pending::record(entry);
  // The record first: a saved configuration never names an attempt that was not stored. When the
  // write fails nothing is saved, and the service's session is left to expire.
  if (auto put = stored.put(f.sys, f.stateDir, opened->opened); !put) {
    return front::failure(put.error());
  }
  auto& attempts = f.cfg.Pending[std::string(project)];
  if (!attempts) attempts.emplace();
  (*attempts)[std::string(environment)] = entry;
  if (auto saved = f.store.save(f.cfg); !saved) return rollback(f, stored, saved.error());
  return pending::waiting(entry, opened->opened.link(app));
}

front::output answerAgain(const state::pending& live, frame& f, std::string_view environment) {
  auto loaded = pending::load(live, f, environment);
  if (!loaded) return front::failure(loaded.error());
  // The stored host's environment record, which built the URL answered at the start.
  return pending::waiting(live, loaded->opened.link(loaded->app));
}

namespace {
bool namesAttempt(const state::config& c, const std::string& id) {
  for (const auto& [project, inner] : c.Pending) {
    if (!inner) continue;
    for (const auto& [environment, q] : *inner) {
      if (q.ID == id) return true;
    }
  }
  return false;
}
}  // namespace

front::output rollback(frame& f, const state::record& written, const error& saveError) {
  // The file on disk decides: the save may have landed although it reported an error.
  auto onDisk = f.store.read();
  if (!onDisk) return front::failure(onDisk.error());
  if (onDisk->Connections.contains(written.id) || namesAttempt(*onDisk, written.id)) {
    return front::failure(saveError);
  }
  if (auto removed = written.remove(f.sys, f.stateDir); !removed) {
    return front::failure(removed.error());
  }
  return front::failure(saveError);
}

}  // namespace corvendale::workflow
