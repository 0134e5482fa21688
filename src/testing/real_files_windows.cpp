#include "testing/real_files.h"

#include "platform/system.h"
#include "testing/windows_objects.h"

namespace corvendale::testkit {

std::unique_ptr<platform::FileSystem> realFileSystem() {
  return std::make_unique<WineTolerantFiles>(platform::systemFileSystem());
}

}  // namespace corvendale::testkit
