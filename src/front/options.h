#pragma once

#include <span>
#include <string>

#include "platform/environment.h"

namespace corvendale::front {

struct options {
  std::string host;
  std::string project;  // the project key: as given, else the resolved working directory
  std::string storage;
  std::string use;
  std::string setDefaultStorage;
  bool resume = false;
  bool replace = false;
  bool disconnect = false;
  bool operator==(const options&) const = default;
};

struct parsed {
  options opts;
  bool valid = false;
};

// Parses and validates the command line (without the program name) as a whole. The working
// directory is taken from env only when -project is empty. Nothing is printed.
parsed parse(std::span<const std::string> args, platform::environment& env);

}  // namespace corvendale::front
