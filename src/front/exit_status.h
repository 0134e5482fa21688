#pragma once

#include <string>

namespace corvendale::front {

// Exit status of a status word: 0 for the six normal outcomes, else 1.
int exitStatus(const std::string& status);

}  // namespace corvendale::front
