#include "testing/workbench.h"

#include "platform/path.h"
#include "testing/real_files.h"

namespace corvendale::testing {

Workbench::Workbench()
    : stateDir(platform::path::join(home.path(), ".qocorvendale")),
      realFiles(realFileSystem()),
      files(*realFiles),
      services{
          .files = files, .keyring = keyring, .https = https, .time = time, .rng = rng, .env = env},
      client(https, time, rng) {
  env.homeDir = home.path();
  // As the command's entry does: every path below the state directory is reached from it.
  realFiles->anchor(stateDir);
}

std::string Workbench::state(std::string_view name) const {
  return platform::path::join(stateDir, name);
}

}  // namespace corvendale::testing
