#include "state/records.h"

#include <string>
#include <vector>

#include "base/identifier.h"
#include "platform/path.h"
#include "state/later_removal.h"
#include "state/owner_only.h"

namespace corvendale::state {

namespace {

Error sizeError(std::size_t size) {
  return Error::system(ErrorKind::other, "keyring: a record of " + std::to_string(size) +
                                             " bytes exceeds the limit of " +
                                             std::to_string(keyringLimit));
}

// The error of a failed read-back, joined with that of the removal that follows it (if any).
Error undone(Error cause, const Result<void>& removed) {
  std::vector<Error> errors{std::move(cause)};
  if (!removed) errors.push_back(removed.error());
  return Error::join(std::move(errors));
}

// Which storage a record is read from or written to: the trace's view of the records.
void traced(platform::Services& services, const Record& r, std::string_view what) {
  if (!services.trace.enabled()) return;
  std::string text = "storage: ";
  text += wordOf(r.storage);
  text += ' ';
  text += what;
  text += ' ';
  text += r.name();
  services.trace.line(text);
}

}  // namespace

std::string Record::name() const {
  std::string out(wordOf(kind));
  out += '/';
  out += id;
  return out;
}

std::string Record::target() const {
  return "qocorvendale:" + name();
}

std::string Record::label() const {
  std::string text(rowOf(kind).name);
  text += " in ";
  text += wordOf(storage);
  text += " storage";
  return text;
}

Result<std::string> Record::path(platform::Services& services, std::string_view stateDir) const {
  if (storage != Storage::file || !validId(id)) return fail(errors::invalidResponse);
  std::string kindDir = platform::path::join(stateDir, wordOf(kind));
  if (auto made = ensureOwnerOnlyDirectory(services.files, kindDir); !made) {
    return fail(made.error());
  }
  std::string idDir = platform::path::join(kindDir, id);
  if (auto made = ensureOwnerOnlyDirectory(services.files, idDir); !made) {
    return fail(made.error());
  }
  return platform::path::join(idDir, rowOf(kind).fileName);
}

Result<std::string> Record::get(platform::Services& services, std::string_view stateDir) const {
  traced(services, *this, "read");
  switch (storage) {
    case Storage::keyring:
      return services.keyring.read(target());
    case Storage::file:
      break;
  }
  auto file = path(services, stateDir);
  if (!file) return fail(file.error());
  return services.files.readSecure(*file, recordLimit);
}

Result<void> Record::putBytes(platform::Services& services, std::string_view stateDir,
                              std::string_view bytes, bool* left) const {
  traced(services, *this, "write");
  switch (storage) {
    case Storage::keyring: {
      if (bytes.size() > keyringLimit) return fail(sizeError(bytes.size()));
      if (auto written = services.keyring.write(target(), name(), bytes); !written) {
        // A write that the store stopped answering in the middle of may have stored its item
        // all the same (the item made, and then the search for older items of the target, or
        // the removal of its own item, unanswered): it goes now or in a later run, as after a
        // failed read-back. A store that could not be reached at all stored nothing.
        if (!services.keyring.outOfTime()) return written;
        auto removal = removeNowOrLater(services, stateDir, *this, Written::yes);
        if (left != nullptr && removal.left) *left = true;
        return fail(undone(written.error(), removal.result));
      }
      break;
    }
    case Storage::file: {
      auto file = path(services, stateDir);
      if (!file) return fail(file.error());
      if (auto written = atomicWrite(services.files, services.rng, *file, bytes); !written) {
        return written;
      }
      break;
    }
  }
  auto back = get(services, stateDir);
  if (back && *back == bytes) return {};
  // The write may have landed although the read-back failed: what it stored is a secret that no
  // configuration will name, so it goes now or, failing that, in a later run.
  auto removal = removeNowOrLater(services, stateDir, *this, Written::yes);
  if (left != nullptr && removal.left) *left = true;
  return fail(undone(back ? errors::invalidResponse : back.error(), removal.result));
}

Result<void> Record::undo(platform::Services& services, std::string_view stateDir) const {
  if (storage != Storage::keyring) return remove(services, stateDir);
  traced(services, *this, "remove");
  auto removed = services.keyring.undoWrite(target());
  if (!removed && removed.error().kind() == ErrorKind::notFound) return {};
  return removed;
}

Result<void> Record::remove(platform::Services& services, std::string_view stateDir) const {
  traced(services, *this, "remove");
  switch (storage) {
    case Storage::keyring: {
      auto removed = services.keyring.remove(target());
      if (!removed && removed.error().kind() == ErrorKind::notFound) return {};
      return removed;
    }
    case Storage::file:
      break;
  }
  auto file = path(services, stateDir);
  if (!file) return fail(file.error());
  if (auto removed = services.files.removeFile(*file);
      !removed && removed.error().kind() != ErrorKind::notFound) {
    return removed;
  }
  // The record's directory goes too, and its parent is flushed: until then a power cut could
  // bring the directory back with the file in it, a secret that nothing names and nothing would
  // remove. A directory already gone counts as removed, and its parent is flushed all the same
  // (an earlier run may have removed it and failed to flush).
  const std::string dir = platform::path::parent(*file);
  if (auto removed = services.files.removeDir(dir);
      !removed && removed.error().kind() != ErrorKind::notFound) {
    return removed;
  }
  auto flushed = services.files.syncDirectory(platform::path::parent(dir));
  if (!flushed && flushed.error().kind() == ErrorKind::notFound) return {};
  return flushed;
}

}  // namespace corvendale::state
