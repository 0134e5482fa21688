/*
 * Compares the word exactly, case and spaces included, with a fixed list, so an unknown or empty
 * word gives 1.
 */
#include "front/exit_status.h"

#include <array>
#include <string_view>

namespace corvendale::front {

int exitStatus(const std::string& status) {
  static constexpr std::array<std::string_view, 6> normal{
      "pending", "connected", "configured", "disconnected", "unconfigured", "default_storage_set"};
  for (auto n : normal) {
    if (status == n) return 0;
  }
  return 1;
}

}  // namespace corvendale::front
