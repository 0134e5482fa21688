#include "platform/system.h"

namespace corvendale::platform {

std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

// POSIX streams carry bytes unchanged already.
void binaryOutput() {}

}  // namespace corvendale::platform
