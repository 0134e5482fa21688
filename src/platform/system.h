#pragma once

#include <memory>

#include "platform/platform.h"

namespace corvendale::platform {

// The real services of the operating system the program was built for. Each platform folder
// (posix/, windows/) defines these; only the entry point calls them.
std::unique_ptr<file_system> systemFileSystem();
std::unique_ptr<credential_store> systemCredentialStore();
std::unique_ptr<transport> systemTransport();
std::unique_ptr<clock> systemClock();
std::unique_ptr<random> systemRandom();
std::unique_ptr<environment> systemEnvironment();

}  // namespace corvendale::platform
