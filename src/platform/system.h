#pragma once

#include <memory>
#include <string>
#include <vector>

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

// The command line after the program name, in UTF-8. Windows reads it from the system's UTF-16
// command line (argv, in the console's code page, may have lost characters); POSIX takes argv.
std::vector<std::string> arguments(int argc, char** argv);

// Makes standard output carry the bytes written unchanged (Windows would otherwise write a
// carriage return before every line feed). Call before the first output.
void binaryOutput();

}  // namespace corvendale::platform
