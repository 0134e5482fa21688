#pragma once

#include <memory>

#include "platform/file_system.h"

namespace corvendale::testkit {

// The platform's real file system as the tests of the shared code use it: the system's own,
// except that under Wine it also takes Wine's picture of an owner-only object for one (Wine
// keeps no access lists; see windows_objects.h). POSIX: real_files_posix.cpp;
// Windows: real_files_windows.cpp.
std::unique_ptr<platform::FileSystem> realFileSystem();

}  // namespace corvendale::testkit
