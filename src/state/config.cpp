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
  explicit FileForm(const std::shared_ptr<ConfigText>& text)
      : projects(std::in_place, text), connections(std::in_place, text) {}
  std::string defaultStorage;
  std::optional<ProjectMap> projects;
  std::optional<ConnectionMap> connections;
  std::optional<std::map<std::string, Inner<Pending>>> pending{std::in_place};
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"default_storage", &FileForm::defaultStorage},
                      json::Field{"projects", &FileForm::projects},
                      json::Field{"connections", &FileForm::connections},
                      json::Field{"pending", &FileForm::pending}};
  }
};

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
  return f.connections->valid() && f.projects->referencesResolve(*f.connections) &&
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

template <class Outer>
auto& made(Outer& outer, const std::string& key) {
  auto& slot = outer[key];
  if (!slot) slot.emplace();
  return *slot;
}

template <class V>
const V* inside(const Inner<V>* inner, std::string_view environment) {
  if (inner == nullptr || !*inner) return nullptr;
  auto e = (*inner)->find(std::string(environment));
  return e == (*inner)->end() ? nullptr : &e->second;
}

}  // namespace

std::map<std::string, std::string>& Config::connectionsOf(const std::string& project) {
  return made(projects, project);
}

std::map<std::string, Pending>& Config::attemptsOf(const std::string& project) {
  return made(pending, project);
}

std::string Config::connectionOf(std::string_view project, std::string_view environment) const {
  const std::string* id = inside(projects.find(project), environment);
  return id == nullptr ? std::string() : *id;
}

std::optional<Pending> Config::attemptOf(std::string_view project,
                                         std::string_view environment) const {
  auto p = pending.find(std::string(project));
  const Pending* q = inside(p == pending.end() ? nullptr : &p->second, environment);
  if (q == nullptr) return std::nullopt;
  return *q;
}

Store::Store(platform::Services& services, std::string stateDir)
    : sys_(services), path_(platform::path::join(stateDir, "config.json")) {}

Result<Config> Store::read() {
  // One open, whose descriptor is checked and then read: a missing file is the empty
  // configuration, anything else that is no owner-only regular file is refused.
  auto bytes = sys_.files.readSecure(path_, configLimit);
  if (!bytes) {
    if (bytes.error().kind() == ErrorKind::notFound) return Config{};
    return fail(bytes.error());
  }
  readSize_ = bytes->size();
  if (bytes->size() > ConfigText::maxFile) {
    return fail(Error::system(ErrorKind::other, "config.json: too large"));
  }
  // The maps refer into the bytes read.
  auto text = std::make_shared<ConfigText>(std::move(*bytes));
  FileForm f(text);
  if (auto decoded = json::decode(text->file(), f); !decoded) return fail(decoded.error());
  if (!valid(f)) return fail(errors::invalidResponse);
  return Config{.defaultStorage = std::move(f.defaultStorage),
                .projects = std::move(*f.projects),
                .connections = std::move(*f.connections),
                .pending = std::move(*f.pending)};
}

Result<void> Store::save(const Config& c) {
  if (lock_ != nullptr) {
    // A lock file deleted or replaced while this run held it lets another run lock the new one
    // and save; saving now would undo that run's change.
    if (auto held = lock_->inPlace(); !held) {
      lockLost_ = true;
      return fail(held.error());
    }
  }
  auto written = atomicWrite(sys_.files, sys_.rng, path_, encodeSized(c, readSize_));
  if (written) saved_ = true;
  return written;
}

std::string Store::encode(const Config& c) {
  return encodeSized(c, 0);
}

}  // namespace corvendale::state
