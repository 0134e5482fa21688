#pragma once

#include <span>
#include <string>

#include "platform/environment.h"
#include "workflow/invocation.h"

namespace corvendale::front {

struct Parsed {
  workflow::Options opts;
  bool valid = false;
};

// Parses and validates the command line (without the program name) as a whole. The working
// directory is taken from env only when -project is empty. Nothing is printed.
Parsed parse(std::span<const std::string> args, platform::Environment& env);

}  // namespace corvendale::front
