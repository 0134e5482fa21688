#pragma once

#include <memory>
#include <string_view>

#include "platform/platform.h"

namespace corvendale::platform {

// The real services of the operating system the program was built for. Each platform folder
// (posix/, windows/) defines these; only the entry point calls them.
std::unique_ptr<FileSystem> systemFileSystem();
std::unique_ptr<CredentialStore> systemCredentialStore();
// The transport reads its variables (the proxy and, on POSIX, the authorities to trust) from env
// at each request, and traces each request (method, host and path, route, authorities, outcome,
// time).
std::unique_ptr<Transport> systemTransport(Environment& env, Trace& trace = noTrace());
std::unique_ptr<Clock> systemClock();
std::unique_ptr<Random> systemRandom();
std::unique_ptr<Environment> systemEnvironment();
// The trace of CORVENDALE_TRACE when it holds an absolute path, else none (nullptr): nothing is
// opened until the first line. A path that is the state directory or lies below it (however its
// directory is spelled or linked) is never opened: the trace would append to the run's own files.
// With everyNamed, a path in a directory of that name or below one (whether the path spells it or
// the opened directory is one), and a file of that name, are never opened either: a run that
// cannot know which home its user's other runs use keeps out of every state directory so.
std::unique_ptr<Trace> systemTrace(Environment& env, std::string_view stateDir,
                                   std::string_view everyNamed = {});

}  // namespace corvendale::platform
