#pragma once

#include "platform/clock.h"
#include "platform/credential_store.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/random.h"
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
};

}  // namespace corvendale::platform
