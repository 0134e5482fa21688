#include "testing/workbench.h"

#include "platform/path.h"
#include "platform/system.h"

namespace corvendale::testing {

workbench::workbench()
    : stateDir(platform::path::join(home.path(), ".qocorvendale")),
      realFiles(platform::systemFileSystem()),
      files(*realFiles),
      sys{.files = files, .keyring = keyring, .https = https, .time = time, .rng = rng, .env = env},
      client(https, time, rng) {
  env.homeDir = home.path();
}

std::string workbench::state(std::string_view name) const {
  return platform::path::join(stateDir, name);
}

}  // namespace corvendale::testing
