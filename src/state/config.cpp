#include "state/config.h"

#include <utility>

#include "base/identifier.h"
#include "platform/path.h"
#include "state/owner_only.h"

namespace corvendale::state {

namespace {

// The file as decoded: the three maps start out empty, so a missing key reads as an empty map,
// while a JSON null empties the optional and so stays visible to the checks.
struct FileForm {
  std::string defaultStorage;
  std::optional<std::map<std::string, Inner<std::string>>> projects{std::in_place};
  std::optional<std::map<std::string, Connection>> connections{std::in_place};
  std::optional<std::map<std::string, Inner<Pending>>> pending{std::in_place};
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"default_storage", &FileForm::defaultStorage},
                      json::Field{"projects", &FileForm::projects},
                      json::Field{"connections", &FileForm::connections},
                      json::Field{"pending", &FileForm::pending}};
  }
};

bool validStorage(std::string_view s) {
  return s == "file" || s == "keyring";
}

bool validConnections(const std::map<std::string, Connection>& connections) {
  for (const auto& [id, c] : connections) {
    if (!validId(id) || !validEnvironment(c.environment) || !validStorage(c.storage)) return false;
  }
  return true;
}

bool validProjects(const std::map<std::string, Inner<std::string>>& projects,
                   const std::map<std::string, Connection>& connections) {
  for (const auto& [project, environments] : projects) {
    if (!environments) continue;
    for (const auto& [environment, id] : *environments) {
      if (!validId(id) || environment.empty()) return false;
      auto it = connections.find(id);
      if (it == connections.end() || it->second.environment != environment) return false;
    }
  }
  return true;
}

bool validPending(const std::map<std::string, Inner<Pending>>& attempts) {
  for (const auto& [project, environments] : attempts) {
    if (!environments) continue;
    for (const auto& [environment, p] : *environments) {
      if (!validId(p.id) || !validStorage(p.storage) || !validEnvironment(environment)) {
        return false;
      }
    }
  }
  return true;
}

// The rules in their order; the first that fails decides.
bool valid(const FileForm& f) {
  if (!f.projects || !f.connections || !f.pending) return false;
  if (!f.defaultStorage.empty() && !validStorage(f.defaultStorage)) return false;
  return validConnections(*f.connections) && validProjects(*f.projects, *f.connections) &&
         validPending(*f.pending);
}

// The encoding, in a buffer made big enough at once for a file about the size of the one read:
// a run changes a few entries at most, and growing a large buffer by doubling would hold the
// old and the new one together, well beyond the size of the file.
std::string encodeSized(const Config& c, std::size_t previous) {
  std::string out;
  if (previous > 0) out.reserve(previous + previous / 8 + 4096);
  json::Writer w(out, json::Layout::indented, json::Escaping::html);
  json::encodeValue(w, c);
  return out;
}

}  // namespace

namespace {

template <class V>
std::map<std::string, V>& made(std::map<std::string, Inner<V>>& outer, const std::string& key) {
  auto& slot = outer[key];
  if (!slot) slot.emplace();
  return *slot;
}

template <class V>
const V* entryOf(const std::map<std::string, Inner<V>>& outer, std::string_view key,
                 std::string_view environment) {
  auto p = outer.find(std::string(key));
  if (p == outer.end() || !p->second) return nullptr;
  auto e = p->second->find(std::string(environment));
  return e == p->second->end() ? nullptr : &e->second;
}

}  // namespace

std::map<std::string, std::string>& Config::connectionsOf(const std::string& project) {
  return made(projects, project);
}

std::map<std::string, Pending>& Config::attemptsOf(const std::string& project) {
  return made(pending, project);
}

std::string Config::connectionOf(std::string_view project, std::string_view environment) const {
  const std::string* id = entryOf(projects, project, environment);
  return id == nullptr ? std::string() : *id;
}

std::optional<Pending> Config::attemptOf(std::string_view project,
                                         std::string_view environment) const {
  const Pending* q = entryOf(pending, project, environment);
  if (q == nullptr) return std::nullopt;
  return *q;
}

bool validEnvironment(std::string_view name) {
  return name == "test" || name == "prod" || name == "internal-test";
}

Store::Store(platform::Services& services, std::string stateDir)
    : sys_(services), path_(platform::path::join(stateDir, "config.json")) {}

Result<Config> Store::read() {
  if (auto checked = sys_.files.secure(path_, platform::WantDirectory::no); !checked) {
    if (checked.error().kind() == ErrorKind::notFound) return Config{};
    return fail(checked.error());
  }
  auto bytes = sys_.files.readSecure(path_);
  if (!bytes) return fail(bytes.error());
  readSize_ = bytes->size();
  FileForm f;
  if (auto decoded = json::decode(*bytes, f); !decoded) return fail(decoded.error());
  if (!valid(f)) return fail(errors::invalidResponse);
  return Config{.defaultStorage = std::move(f.defaultStorage),
                .projects = std::move(*f.projects),
                .connections = std::move(*f.connections),
                .pending = std::move(*f.pending)};
}

Result<void> Store::save(const Config& c) {
  return atomicWrite(sys_.files, sys_.rng, path_, encodeSized(c, readSize_));
}

std::string Store::encode(const Config& c) {
  return encodeSized(c, 0);
}

}  // namespace corvendale::state
