#include "state/config.h"

#include <utility>

#include "base/identifier.h"
#include "platform/path.h"
#include "state/owner_only.h"

namespace corvendale::state {

namespace {

// The file as decoded: the three maps start out empty, so a missing key reads as an empty map,
// while a JSON null empties the optional and so stays visible to the checks.
struct fileForm {
  std::string DefaultStorage;
  std::optional<std::map<std::string, inner<std::string>>> Projects{std::in_place};
  std::optional<std::map<std::string, connection>> Connections{std::in_place};
  std::optional<std::map<std::string, inner<pending>>> Pending{std::in_place};
  static constexpr auto jsonFields() {
    return std::tuple{json::field{"default_storage", &fileForm::DefaultStorage},
                      json::field{"projects", &fileForm::Projects},
                      json::field{"connections", &fileForm::Connections},
                      json::field{"pending", &fileForm::Pending}};
  }
};

bool validStorage(std::string_view s) {
  return s == "file" || s == "keyring";
}

bool validConnections(const std::map<std::string, connection>& connections) {
  for (const auto& [id, c] : connections) {
    if (!validID(id) || !validEnvironment(c.Environment) || !validStorage(c.Storage)) return false;
  }
  return true;
}

bool validProjects(const std::map<std::string, inner<std::string>>& projects,
                   const std::map<std::string, connection>& connections) {
  for (const auto& [project, environments] : projects) {
    if (!environments) continue;
    for (const auto& [environment, id] : *environments) {
      if (!validID(id) || environment.empty()) return false;
      auto it = connections.find(id);
      if (it == connections.end() || it->second.Environment != environment) return false;
    }
  }
  return true;
}

bool validPending(const std::map<std::string, inner<pending>>& attempts) {
  for (const auto& [project, environments] : attempts) {
    if (!environments) continue;
    for (const auto& [environment, p] : *environments) {
      if (!validID(p.ID) || !validStorage(p.Storage) || !validEnvironment(environment)) {
        return false;
      }
    }
  }
  return true;
}

// The rules in their order; the first that fails decides.
bool valid(const fileForm& f) {
  if (!f.Projects || !f.Connections || !f.Pending) return false;
  if (!f.DefaultStorage.empty() && !validStorage(f.DefaultStorage)) return false;
  return validConnections(*f.Connections) && validProjects(*f.Projects, *f.Connections) &&
         validPending(*f.Pending);
}

// The encoding, in a buffer made big enough at once for a file about the size of the one read:
// a run changes a few entries at most, and growing a large buffer by doubling would hold the
// old and the new one together, well beyond the size of the file.
std::string encodeSized(const config& c, std::size_t previous) {
  std::string out;
  if (previous > 0) out.reserve(previous + previous / 8 + 4096);
  json::writer w(out, json::layout::indented, json::escaping::html);
  json::encodeValue(w, c);
  return out;
}

}  // namespace

namespace {

template <class V>
std::map<std::string, V>& made(std::map<std::string, inner<V>>& outer, const std::string& key) {
  auto& slot = outer[key];
  if (!slot) slot.emplace();
  return *slot;
}

template <class V>
const V* entryOf(const std::map<std::string, inner<V>>& outer, std::string_view key,
                 std::string_view environment) {
  auto p = outer.find(std::string(key));
  if (p == outer.end() || !p->second) return nullptr;
  auto e = p->second->find(std::string(environment));
  return e == p->second->end() ? nullptr : &e->second;
}

}  // namespace

std::map<std::string, std::string>& config::connectionsOf(const std::string& project) {
  return made(Projects, project);
}

std::map<std::string, pending>& config::attemptsOf(const std::string& project) {
  return made(Pending, project);
}

std::string config::connectionOf(std::string_view project, std::string_view environment) const {
  const std::string* id = entryOf(Projects, project, environment);
  return id == nullptr ? std::string() : *id;
}

std::optional<pending> config::attemptOf(std::string_view project,
                                         std::string_view environment) const {
  const pending* q = entryOf(Pending, project, environment);
  if (q == nullptr) return std::nullopt;
  return *q;
}

bool validEnvironment(std::string_view name) {
  return name == "test" || name == "prod" || name == "internal-test";
}

store::store(platform::services& sys, std::string stateDir)
    : sys_(sys), path_(platform::path::join(stateDir, "config.json")) {}

result<config> store::read() {
  if (auto checked = sys_.files.secure(path_, platform::wantDirectory::no); !checked) {
    if (checked.error().kind() == sys::notFound) return config{};
    return fail(checked.error());
  }
  auto bytes = sys_.files.readSecure(path_);
  if (!bytes) return fail(bytes.error());
  readSize_ = bytes->size();
  fileForm f;
  if (auto decoded = json::decode(*bytes, f); !decoded) return fail(decoded.error());
  if (!valid(f)) return fail(errors::invalid_response);
  return config{.DefaultStorage = std::move(f.DefaultStorage),
                .Projects = std::move(*f.Projects),
                .Connections = std::move(*f.Connections),
                .Pending = std::move(*f.Pending)};
}

result<void> store::save(const config& c) {
  return atomicWrite(sys_.files, sys_.rng, path_, encodeSized(c, readSize_));
}

std::string store::encode(const config& c) {
  return encodeSized(c, 0);
}

}  // namespace corvendale::state
