// The end-to-end build of the command: the shipped entry point (src/front/main.cpp, unchanged),
// whose call of systemFileSystem the linker sends here (--wrap), to the real file system
// wrapped in the Wine-tolerant one, so that the command keeps its state under Wine. The shipped
// command never links this file.
#include <memory>

#include "platform/system.h"
#include "testing/wine_tolerant_files.h"

using corvendale::platform::FileSystem;
using corvendale::testkit::WineTolerantFiles;

// corvendale::platform::systemFileSystem() as the linker names the real one and the one the
// entry point calls.
extern "C" std::unique_ptr<FileSystem> __real__ZN10corvendale8platform16systemFileSystemEv();

extern "C" std::unique_ptr<FileSystem> __wrap__ZN10corvendale8platform16systemFileSystemEv() {
  return std::make_unique<WineTolerantFiles>(__real__ZN10corvendale8platform16systemFileSystemEv());
}
