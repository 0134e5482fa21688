#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvendale::platform {

// The process's environment: variables, home and working directory.
class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; nullopt when unset.
  virtual std::optional<std::string> variable(std::string_view name) = 0;
  // The user's home directory (HOME on POSIX, USERPROFILE on Windows). Unset or empty is an error.
  // The result is not checked for being absolute; see path::isAbsolute.
  virtual Result<std::string> home() = 0;
  // The working directory with every symbolic link resolved and the path cleaned.
  virtual Result<std::string> workingDirectory() = 0;
};

}  // namespace corvendale::platform
