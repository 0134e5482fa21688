#pragma once

#include <span>
#include <string>

#include "platform/environment.h"
#include "workflow/invocation.h"

namespace corvendale::front {

struct parsed {
  workflow::options opts;
  bool valid = false;
};

// Parses and validates the command line (without the program name) as a whole. The working
// directory is taken from env only when -project is empty. Nothing is printed.
parsed parse(std::span<const std::string> args, platform::environment& env);

}  // namespace corvendale::front
