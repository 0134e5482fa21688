#pragma once

#include <string_view>

#include "base/error.h"

// The owner-only checks' refusals (ErrorKind::permissionDenied), in words a user can act on: what
// is wrong with the path and what would make it right, never "permission denied" alone.
namespace corvendale::platform::refusal {

// What the check wanted at the path: a directory, a regular file, or (where the walk cannot tell)
// either.
enum class Wanted { directory, file, either };

// "PATH is a symbolic link: it must be the directory itself" (on Windows: "a link or junction").
Error link(std::string_view path, Wanted wanted, std::string_view what = "a symbolic link");
// "PATH is no directory: it must be one".
Error type(std::string_view path, Wanted wanted);
// "PATH belongs to another user: it must belong to the user this command runs as".
Error owner(std::string_view path);
// "mode 0755 of PATH is open to others: it must be 0700". mode holds the permission bits.
Error mode(std::string_view path, unsigned mode, Wanted wanted);
// "the access list of PATH grants more than its owner: detail".
Error accessList(std::string_view path, std::string_view detail);
// "PATH was replaced while it was being checked: run again".
Error replaced(std::string_view path);

}  // namespace corvendale::platform::refusal
