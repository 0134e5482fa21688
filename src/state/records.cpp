#include "state/records.h"

#include <vector>

#include "base/identifier.h"
#include "platform/path.h"
#include "state/owner_only.h"

namespace corvendale::state {

namespace {

error sizeError(std::size_t size) {
  return error::system(sys::other, "keyring: a record of " + std::to_string(size) +
                                       " bytes exceeds the limit of " +
                                       std::to_string(keyringLimit));
}

// The error of a failed read-back, joined with that of the removal that follows it (if any).
error undone(error cause, const result<void>& removed) {
  std::vector<error> errors{std::move(cause)};
  if (!removed) errors.push_back(removed.error());
  return error::join(std::move(errors));
}

}  // namespace

std::string record::target() const {
  return "qocorvendale:" + kind + "/" + id;
}

result<std::string> record::path(platform::services& sys, std::string_view stateDir) const {
  if (storage != "file" || !validID(id)) return fail(errors::invalid_response);
  std::string kindDir = platform::path::join(stateDir, kind);
  if (auto made = directory(sys.files, kindDir); !made) return fail(made.error());
  std::string idDir = platform::path::join(kindDir, id);
  if (auto made = directory(sys.files, idDir); !made) return fail(made.error());
  return platform::path::join(idDir, kind == "attempts" ? "pending.json" : "oauth.json");
}

result<std::string> record::get(platform::services& sys, std::string_view stateDir) const {
  if (storage == "keyring") return sys.keyring.read(target());
  auto file = path(sys, stateDir);
  if (!file) return fail(file.error());
  if (auto checked = sys.files.secure(*file, platform::wantDirectory::no); !checked) {
    return fail(checked.error());
  }
  return sys.files.readSecure(*file);
}

result<void> record::putBytes(platform::services& sys, std::string_view stateDir,
                              std::string_view bytes) const {
  if (storage == "keyring") {
    if (bytes.size() > keyringLimit) return fail(sizeError(bytes.size()));
    if (auto written = sys.keyring.write(target(), kind + "/" + id, bytes); !written) {
      return written;
    }
  } else {
    auto file = path(sys, stateDir);
    if (!file) return fail(file.error());
    if (auto written = atomicWrite(sys.files, sys.rng, *file, bytes); !written) return written;
  }
  auto back = get(sys, stateDir);
  if (!back) return fail(undone(back.error(), remove(sys, stateDir)));
  if (*back != bytes) return fail(undone(errors::invalid_response, remove(sys, stateDir)));
  return {};
}

result<void> record::remove(platform::services& sys, std::string_view stateDir) const {
  if (storage == "keyring") {
    auto removed = sys.keyring.remove(target());
    if (!removed && removed.error().kind() == sys::notFound) return {};
    return removed;
  }
  auto file = path(sys, stateDir);
  if (!file) return fail(file.error());
  if (auto removed = sys.files.removeFile(*file);
      !removed && removed.error().kind() != sys::notFound) {
    return removed;
  }
  return sys.files.removeDir(platform::path::parent(*file));
}

}  // namespace corvendale::state
