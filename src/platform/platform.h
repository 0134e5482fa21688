#pragma once

#include "platform/clock.h"
#include "platform/credential_store.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/random.h"
#include "platform/trace.h"
#include "platform/transport.h"

namespace corvendale::platform {

// Every operating-system service of one run. Only the entry point builds the real one; tests
// replace any member and keep the rest.
struct Services {
  FileSystem& files;
  CredentialStore& keyring;
  Transport& https;
  Clock& time;
  Random& rng;
  Environment& env;
  // The opt-in diagnostic trace; the one that keeps nothing unless the entry point sets one.
  Trace& trace = noTrace();
};

}  // namespace corvendale::platform
