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
  std::string defaultStorage;  // any text: one that names no storage breaks the rules
  std::optional<ProjectMap> projects;
  std::optional<ConnectionMap> connections;
  std::optional<PendingMap> pending{std::in_place};
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"default_storage", &FileForm::defaultStorage},
                      json::Field{"projects", &FileForm::projects},
                      json::Field{"connections", &FileForm::connections},
                      json::Field{"pending", &FileForm::pending}};
  }
};

// The rules in their order; the first that fails decides.
bool valid(const FileForm& f) {
  if (!f.projects || !f.connections || !f.pending) return false;
  if (!f.defaultStorage.empty() && !valueNamed<Storage>(f.defaultStorage)) return false;
  return f.connections->valid() && f.projects->referencesResolve(*f.connections) &&
         f.pending->valid();
}

// The encoding, in pieces of about this size: a large file is written as it is encoded, never
// held whole beside the file that was read.
constexpr std::size_t savePiece = std::size_t{1} << 20;

}  // namespace

Store::Store(platform::Services& services, std::string stateDir)
    : services_(services), path_(platform::path::join(stateDir, "config.json")) {}

Result<Config> Store::read() {
  // One open, whose descriptor is checked and then read: a missing file is the empty
  // configuration, anything else that is no owner-only regular file is refused.
  auto bytes = services_.files.readSecure(path_, configLimit);
  if (!bytes) {
    if (bytes.error().kind() == ErrorKind::notFound) return Config{};
    return fail(bytes.error());
  }
  if (bytes->size() > ConfigText::maxFile) {
    return fail(Error::system(ErrorKind::other, "config.json: too large"));
  }
  // The maps refer into the bytes read.
  auto text = std::make_shared<ConfigText>(std::move(*bytes));
  FileForm f(text);
  if (auto decoded = json::decode(text->file(), f, "config.json"); !decoded) {
    return fail(decoded.error());
  }
  if (!valid(f)) return fail(errors::invalidResponse);
  return Config{.defaultStorage = valueNamed<Storage>(f.defaultStorage),
                .projects = std::move(*f.projects),
                .connections = std::move(*f.connections),
                .pending = std::move(*f.pending)};
}

Result<void> Store::save(const Config& c) {
  if (lock_ != nullptr) {
    // A lock file deleted or replaced while this run held it lets another run lock the new one
    // and save; saving now would undo that run's change.
    if (auto held = lock_->stillHeld(); !held) return fail(held.error());
  }
  auto written = atomicWrite(services_.files, services_.rng, path_, [&](const auto& sink) {
    std::string out;
    out.reserve(savePiece + savePiece / 4);
    json::Writer w(out, json::Layout::indented, json::Escaping::html);
    w.spillEvery(savePiece, sink);
    json::encodeValue(w, c);
    sink(out);
  });
  if (written) saved_ = true;
  lastFailed_ = !written;
  return written;
}

bool namesId(const Config& c, std::string_view id) {
  if (c.connections.contains(id)) return true;
  bool attempt = false;
  c.pending.forEach([&](std::string_view, std::string_view, const Pending& q) {
    attempt = attempt || q.id == id;
  });
  return attempt;
}

std::string Store::encode(const Config& c) {
  std::string out;
  json::Writer w(out, json::Layout::indented, json::Escaping::html);
  json::encodeValue(w, c);
  return out;
}

}  // namespace corvendale::state
