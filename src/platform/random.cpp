#include "platform/random.h"

#include <array>

#include "base/identifier.h"

namespace corvendale::platform {

std::string randomIdentifier(Random& source) {
  std::array<std::byte, 32> bytes;
  source.fill(bytes);
  return base64url(bytes);
}

}  // namespace corvendale::platform
