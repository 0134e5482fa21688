#include "testing/real_files.h"

#include "platform/system.h"

namespace corvendale::testkit {

std::unique_ptr<platform::FileSystem> realFileSystem() {
  return platform::systemFileSystem();
}

}  // namespace corvendale::testkit
