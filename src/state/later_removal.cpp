#include "state/later_removal.h"

#include <map>
#include <string>

#include "base/identifier.h"
#include "base/json.h"
#include "platform/path.h"
#include "state/owner_only.h"

namespace corvendale::state {

namespace {

// The note: "<kind>/<id>" of each record left, and its storage. A few records at most, each noted
// after a removal failed; anything larger was never written by this command.
struct Note {
  std::map<std::string, std::string> records;
  static constexpr auto jsonFields() { return std::tuple{json::Field{"records", &Note::records}}; }
};
constexpr std::size_t noteLimit = std::size_t{1} << 20;

std::string notePath(std::string_view stateDir) {
  return platform::path::join(stateDir, leftoversName);
}

// The record a note's entry stands for; none for an entry this command would not have written.
std::optional<Record> recordOf(const std::string& name, const std::string& storage) {
  auto slash = name.find('/');
  if (slash == std::string::npos) return std::nullopt;
  auto kind = valueNamed<RecordKind>(std::string_view(name).substr(0, slash));
  auto where = valueNamed<Storage>(storage);
  std::string id = name.substr(slash + 1);
  if (!kind || !where || !validId(id)) return std::nullopt;
  return Record{.storage = *where, .kind = *kind, .id = std::move(id)};
}

// The note as stored: empty when there is none. An unreadable note is an error, so that it is
// never overwritten by one that forgets what it held.
Result<Note> readNote(platform::Services& services, std::string_view stateDir) {
  auto bytes = services.files.readSecure(notePath(stateDir), noteLimit);
  if (!bytes) {
    if (bytes.error().kind() == ErrorKind::notFound) return Note{};
    return fail(bytes.error());
  }
  Note note;
  if (auto decoded = json::decode(*bytes, note); !decoded) {
    return fail(Error::wrap(std::string(leftoversName), decoded.error()));
  }
  return note;
}

Result<void> writeNote(platform::Services& services, std::string_view stateDir, const Note& n) {
  if (n.records.empty()) {
    auto removed = services.files.removeFile(notePath(stateDir));
    if (!removed && removed.error().kind() == ErrorKind::notFound) return {};
    return removed;
  }
  return atomicWrite(services.files, services.rng, notePath(stateDir), json::encode(n));
}

void traceLine(platform::Services& services, const std::string& text) {
  if (services.trace.enabled()) services.trace.line("leftovers: " + text);
}

}  // namespace

Removal removeNowOrLater(platform::Services& services, std::string_view stateDir, const Record& r,
                         Written whose) {
  Removal out{.result = whose == Written::yes ? r.undo(services, stateDir)
                                              : r.remove(services, stateDir)};
  if (out.result) return out;
  out.left = true;
  const std::string what = std::string(wordOf(r.storage)) + " " + r.name();
  auto note = readNote(services, stateDir);
  if (note) {
    note->records[r.name()] = std::string(wordOf(r.storage));
    if (auto written = writeNote(services, stateDir, *note); written) {
      traceLine(services, what + " left for a later run: " + out.result.error().text());
      return out;
    } else {
      note = fail(written.error());
    }
  }
  traceLine(services,
            what + " left, and could not be noted for a later run: " + note.error().text());
  return out;
}

bool removeLeftovers(platform::Services& services, std::string_view stateDir, const Config& c) {
  auto note = readNote(services, stateDir);
  if (!note) {
    traceLine(services, "the note of records left cannot be read: " + note.error().text());
    return true;
  }
  if (note->records.empty()) return false;
  Note kept;
  for (const auto& [name, storage] : note->records) {
    auto r = recordOf(name, storage);
    if (!r) continue;  // nothing this command wrote: not its to remove
    // A record the configuration names is in use, whatever a note says of it.
    if (namesId(c, r->id)) continue;
    const std::string what = storage + " " + name;
    if (auto removed = r->remove(services, stateDir); !removed) {
      traceLine(services, what + " still left: " + removed.error().text());
      kept.records[name] = storage;
    } else {
      traceLine(services, what + " removed");
    }
  }
  if (kept.records.size() != note->records.size()) {
    if (auto written = writeNote(services, stateDir, kept); !written) {
      traceLine(services, "the note of records left cannot be replaced: " + written.error().text());
      return true;
    }
  }
  return !kept.records.empty();
}

}  // namespace corvendale::state
