#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"
#include "platform/file_system.h"
#include "platform/random.h"

namespace corvendale::state {

// Makes the path an owner-only directory, or accepts an existing one that passes secure(); an
// existing file at the path is refused with the permission-denied error. A directory it makes is
// made durable in its parent before it returns.
Result<void> ensureOwnerOnlyDirectory(platform::FileSystem& files, std::string_view path);

// Replaces the target's whole content: an owner-only temporary "." + Identifier beside it,
// checked, written, flushed, closed, then renamed over the target. On every failure after the
// temporary exists it is deleted. A lone error is returned unchanged (its system kind intact);
// several are joined in the order they arose (step or rename, close, deletion). The target
// changes only by the rename.
Result<void> atomicWrite(platform::FileSystem& files, platform::Random& rng,
                         std::string_view target, std::string_view bytes);

// Hands the bytes of a file to the sink in pieces, in order.
using Pieces = std::function<void(const std::function<void(std::string_view)>& sink)>;

// The same with the bytes made piece by piece while they are written, so that a large file is
// never held whole; after a failed write the rest of the pieces are dropped.
Result<void> atomicWrite(platform::FileSystem& files, platform::Random& rng,
                         std::string_view target, const Pieces& pieces);

}  // namespace corvendale::state
