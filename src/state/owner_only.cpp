#include "state/owner_only.h"

#include <optional>
#include <string>
#include <vector>

#include "base/identifier.h"
#include "platform/path.h"

namespace corvendale::state {

namespace {

// Errors that arose together, in order; a lone one travels unchanged so its system kind stays
// visible.
Error combined(std::vector<Error> errors) {
  if (errors.size() == 1) return std::move(errors.front());
  return Error::join(std::move(errors));
}

// Deletes the temporary file after a failure and adds the deletion's own error, if any.
Error discard(platform::FileSystem& files, const std::string& temporary,
              std::vector<Error> errors) {
  if (auto removed = files.removeFile(temporary); !removed) errors.push_back(removed.error());
  return combined(std::move(errors));
}

}  // namespace

Result<void> ensureOwnerOnlyDirectory(platform::FileSystem& files, std::string_view path) {
  // Nearly always the directory is there already: the check comes first, so that a run does not
  // pay for a refused creation and its error on every start.
  auto checked = files.secure(path, platform::WantDirectory::yes);
  if (checked || checked.error().kind() != ErrorKind::notFound) return checked;
  auto made = files.makeDir(path);
  if (!made && made.error().kind() != ErrorKind::alreadyExists) return made;
  if (auto secured = files.secure(path, platform::WantDirectory::yes); !secured) return secured;
  // A configuration saved later will name what this directory holds; its file's entry is made
  // durable in it by the rename that writes it, but the directory's own entry in its parent is
  // not, so that a power cut after the save could lose the directory whole.
  if (made) return files.syncDirectory(platform::path::parent(path));
  return {};
}

Result<void> atomicWrite(platform::FileSystem& files, platform::Random& rng,
                         std::string_view target, std::string_view bytes) {
  return atomicWrite(files, rng, target, [&](const auto& sink) { sink(bytes); });
}

Result<void> atomicWrite(platform::FileSystem& files, platform::Random& rng,
                         std::string_view target, const Pieces& pieces) {
  // Appended rather than "." + identifier: g++ 12 at -O3 reports a false overlap (-Wrestrict)
  // in the inlined operator+ of a literal and a temporary string.
  std::string name = ".";
  name += platform::randomIdentifier(rng);
  std::string temporary = platform::path::join(platform::path::parent(target), name);
  auto opened = files.create(temporary, platform::Exclusive::yes);
  if (!opened) return fail(opened.error());
  platform::File& out = **opened;

  std::vector<Error> errors;
  if (auto checked = files.secure(temporary, platform::WantDirectory::no); !checked) {
    errors.push_back(checked.error());
  } else {
    pieces([&](std::string_view piece) {
      if (!errors.empty()) return;
      if (auto written = out.write(piece); !written) errors.push_back(written.error());
    });
    if (errors.empty()) {
      if (auto flushed = out.flush(); !flushed) errors.push_back(flushed.error());
    }
  }
  if (auto closed = out.close(); !closed) errors.push_back(closed.error());
  if (!errors.empty()) return fail(discard(files, temporary, std::move(errors)));

  if (auto renamed = files.rename(temporary, target); !renamed) {
    return fail(discard(files, temporary, {renamed.error()}));
  }
  return {};
}

}  // namespace corvendale::state
