#include "testing/workbench.h"

#include "platform/path.h"

namespace corvendale::testkit {

Workbench::Workbench()
    : stateDir(platform::path::join(home.path(), ".qocorvendale")), client(https, time, rng) {
  env.homeDir = home.path();
  // As the command's entry does: every path below the state directory is reached from it.
  realFiles->anchor(stateDir);
}

std::string Workbench::state(std::string_view name) const {
  return platform::path::join(stateDir, name);
}

}  // namespace corvendale::testkit
