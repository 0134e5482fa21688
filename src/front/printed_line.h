#pragma once

#include <string>

#include "workflow/output.h"

namespace corvendale::front {

// The printed line: compact JSON, "<", ">" and "&" as they are, one line feed.
std::string line(const workflow::Output& o);

}  // namespace corvendale::front
