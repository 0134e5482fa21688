#include "workflow/pending.h"

#include <string>

#include "base/identifier.h"
#include "base/json.h"

namespace corvendale::workflow::pending {

state::record record(const state::pending& q) {
  return {.storage = q.Storage, .kind = "attempts", .id = q.ID};
}

front::output waiting(const state::pending& q, std::string_view url) {
  auto answer = templates::pending;
  answer.Storage = q.Storage;
  answer.Expires = q.Expires;
  answer.URL = url;
  return answer;
}

result<void> clear(const state::pending& q, frame& f, std::string_view project,
                   std::string_view environment) {
  if (auto removed = record(q).remove(f.sys, f.stateDir); !removed) return removed;
  if (auto it = f.cfg.Pending.find(std::string(project)); it != f.cfg.Pending.end() && it->second) {
    it->second->erase(std::string(environment));  // the inner map stays, even when empty
  }
  return f.store.save(f.cfg);
}

result<loaded> load(const state::pending& q, frame& f, std::string_view environment) {
  auto bytes = record(q).get(f.sys, f.stateDir);
  if (!bytes) return fail(bytes.error());
  service::attempt opened;
  if (auto decoded = json::decode(*bytes, opened); !decoded) return fail(decoded.error());
  auto app = service::Lookup(opened.Host);
  const bool usable = app && app->Environment == environment && opened.validState() &&
                      validID(opened.Verifier) && validID(opened.Proof);
  if (!usable) return fail(invalidArgument("attempt record: unusable"));
  return loaded{.app = std::move(*app), .opened = std::move(opened)};
}

}  // namespace corvendale::workflow::pending
