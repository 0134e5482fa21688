#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace corvendale::platform {

// SHA-256 of the bytes. The system library behind it is loaded on first use. Aborts the process
// when the platform's hash provider cannot be used: no result can stand in for a digest.
std::array<std::byte, 32> sha256(std::string_view bytes);

}  // namespace corvendale::platform
