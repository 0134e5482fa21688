#pragma once

#include <string>
#include <string_view>

namespace corvendale::platform::path {

// Joins two paths with the platform's separator and cleans the result (no "." or ".."
// components, no repeated or trailing separators).
std::string join(std::string_view base, std::string_view name);

// The platform's absolute-path rule: "/..." on POSIX; a drive letter or share with a rooted path
// on Windows.
bool isAbsolute(std::string_view p);

// The directory part of a cleaned path.
std::string parent(std::string_view p);

}  // namespace corvendale::platform::path
