#pragma once

#include <chrono>

namespace corvendale::platform {

// The most one run may take, from its start to its record. Every wait of a run has a bound of its
// own: each request 12 s, and a run makes at most three (a resume's poll, token exchange and
// account check); the keyring 10 s for all of a run's operations, and 0.5 s more for the one call
// that goes unanswered; 2 s (and that grace) for the removal of the one record a run writes, when
// it cannot keep it; OpenSSL's configuration 2 s. That is 51 s at most, besides the run's own work
// on its local files, which takes milliseconds. Only a wait without a bound of its own (a file
// system that stops answering, a library that blocks) can reach this one.
inline constexpr std::chrono::seconds runBound{60};

// Arms the run's deadline, once, first thing in the process: when the bound has passed, the run
// prints its stand-in record (stand_in.h) unless its own record was claimed first, and the
// process ends at once with exit status 1, which lets the state lock go. Nothing of the run is
// finished or undone then: every file is replaced by a rename, so the state is as it was or as
// last saved, and a temporary file left is removed by a later saving run. The wait runs on a
// thread of its own; POSIX and Windows each end the process in their own way (deadline.cpp).
void armDeadline(std::chrono::milliseconds bound);

}  // namespace corvendale::platform
