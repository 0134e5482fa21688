#include "testing/real_files.h"

#include "platform/system.h"

namespace corvendale::testing {

std::unique_ptr<platform::FileSystem> realFileSystem() {
  return platform::systemFileSystem();
}

}  // namespace corvendale::testing
