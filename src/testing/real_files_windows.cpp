#include "testing/real_files.h"

#include "platform/system.h"
#include "platform/windows/testing_windows.h"

namespace corvendale::testing {

std::unique_ptr<platform::FileSystem> realFileSystem() {
  return std::make_unique<platform::windows::testing::WineTolerantFiles>(
      platform::systemFileSystem());
}

}  // namespace corvendale::testing
