#pragma once

#include <span>
#include <string>

#include "platform/environment.h"
#include "workflow/invocation.h"

namespace corvendale::front {

struct Parsed {
  workflow::Options opts;
  bool valid = false;
  // Why the command line is not valid, in words for the trace: the flag and the rule it broke,
  // naming no value that could be private (a project key, an id, anything mistyped).
  std::string reason;
};

// Parses and validates the command line (without the program name) as a whole. The working
// directory is taken from env only when -project is empty. Nothing is printed.
Parsed parse(std::span<const std::string> args, platform::Environment& env);

// The command line as the trace names it: "run:" and each flag given. Of the values only those
// from a fixed vocabulary are shown (a host of the table, a storage name, a boolean's word); a
// project key, a connection id or anything mistyped into a flag stays out, as does every name
// that is no flag of the command.
std::string invocationText(std::span<const std::string> args);

}  // namespace corvendale::front
