#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace corvendale::platform {

// SHA-256 of the bytes. The system library behind it is loaded on first use; when it cannot be
// loaded, lacks a function or fails, the Error says so (naming the library) and no digest is
// given: nothing can stand in for one.
Result<std::array<std::byte, 32>> sha256(std::string_view bytes);

}  // namespace corvendale::platform
