#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace corvendale::platform {

// The real services of the operating system the program was built for. Each platform folder
// (posix/, windows/) defines these; only the entry point calls them.
std::unique_ptr<FileSystem> systemFileSystem();
std::unique_ptr<CredentialStore> systemCredentialStore();
// The transport traces each request (method, host and path, route, authorities, outcome, time).
std::unique_ptr<Transport> systemTransport(Trace& trace = noTrace());
std::unique_ptr<Clock> systemClock();
std::unique_ptr<Random> systemRandom();
std::unique_ptr<Environment> systemEnvironment();
// The trace of CORVENDALE_TRACE when it holds an absolute path, else none (nullptr): nothing is
// opened until the first line. A path that is the state directory or lies below it (however its
// directory is spelled or linked) is never opened: the trace would append to the run's own files.
std::unique_ptr<Trace> systemTrace(Environment& env, std::string_view stateDir);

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
// with the stand-in record (endWithStandIn), never with a message on standard error.
void guardProcess();

// The record that stands in for the run's own when the run cannot finish it: memory that runs
// out where no error can be returned (inside a library, or past every catch), an exception that
// nothing catches. "storage_error", with the environment once setStandIn has named it.
void setStandIn(std::string_view line);
// Prints the stand-in unless a record went out through writeRecord, then ends the process with
// exit status 1. Allocates nothing.
[[noreturn]] void endWithStandIn();
// writeOutput of the run's record, which from then on is the run's only record.
bool writeRecord(std::string_view line);

// Writes all of the bytes to standard output, unbuffered. False when they cannot all be written:
// standard output closed, full, or its reader gone.
bool writeOutput(std::string_view bytes);

}  // namespace corvendale::platform
