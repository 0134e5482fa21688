#pragma once

// The process as the command runs in it: its guard, its standard streams and its command line.
// Each platform folder (posix/, windows/) defines these; only the entry point calls them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvendale::platform {

// The command line after the program name, in UTF-8. Windows reads it from the system's UTF-16
// command line (argv, in the console's code page, may have lost characters); POSIX takes argv.
std::vector<std::string> arguments(int argc, char** argv);

// Prepares the standard streams for the one record, first thing in the process, before any file
// is opened: standard output carries the bytes written unchanged (Windows would otherwise write
// a carriage return before every line feed). On POSIX a standard descriptor that the caller left
// closed is held (standard output by a sink that refuses every write), so that no file of the
// run can take its number and receive the record; and a reader that has gone makes the write
// fail instead of ending the process.
void binaryOutput();

// First thing in the process, before binaryOutput and before any library is loaded. The process
// holds the token in memory, so no core dump or error report of it is made, whatever limits and
// settings the caller left. On POSIX the variables by which the environment tells the libraries
// loaded later to print what they do, to turn warnings into aborts, or to log the session keys of
// TLS, are removed from the process's environment, and a write past the caller's file size limit
// fails (EFBIG) instead of ending the process. An exception that nothing catches ends the run
// with the stand-in record (endWithStandIn, stand_in.h), never with a message on standard error.
void guardProcess();

// The home directory that the system's own records name for the user the process runs as (POSIX:
// the account database's entry of the effective uid; Windows: the profile folder of the process's
// user), whatever the environment says; nullopt when there is none. Only a run without a home
// directory asks, so that its trace stays out of the state directory of the user's other runs.
std::optional<std::string> accountHome();

// Writes all of the bytes to standard output, unbuffered. False when they cannot all be written:
// standard output closed, full, or its reader gone.
bool writeOutput(std::string_view bytes);

}  // namespace corvendale::platform
