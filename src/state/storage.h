#pragma once

#include <cstdint>
#include <string_view>

#include "base/closed_set.h"

namespace corvendale::state {

// Where a credential record is kept: owner-only files under the state directory, or the
// system's credential store.
enum class Storage : std::uint8_t { file, keyring };

struct StorageRow {
  std::string_view word;
};

// The table of the storages (base/closed_set.h).
// clang-format off
constexpr StorageRow rowOf(Storage s) {
  switch (s) {
    case Storage::file:    return {"file"};
    case Storage::keyring: return {"keyring"};
  }
  return {};
}
// clang-format on
static_assert(closedset::wordsDistinct<Storage>());

}  // namespace corvendale::state
