#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "service/client.h"

namespace corvendale::front {

// Writes one line to standard output; false when it could not be written.
using Sink = std::function<bool(std::string_view)>;

// The trace's one line for a run that has no home directory (unset or empty: the error; or a
// relative one) and so prints no record. The value itself is not named.
std::string homeRefusal(const Result<std::string>& home);

// A run without a home directory (home: unset or empty, the error; or a relative one). -version
// needs no home and touches nothing, so it is answered as in any run; every other invocation
// prints no record and exits 1, the trace saying why in one line. Returns the exit status.
int runWithoutHome(std::span<const std::string> args, const Sink& out,
                   const Result<std::string>& home, platform::Environment& env,
                   platform::Trace& trace);

// One run: parse, look the host up, connect, print exactly one record. Returns the exit status.
int run(std::span<const std::string> args, const Sink& out, service::Client& c,
        std::string_view stateDir, platform::Services& services);

}  // namespace corvendale::front
