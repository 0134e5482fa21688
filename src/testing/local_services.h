#pragma once

#include <memory>

#include "platform/platform.h"
#include "platform/system.h"
#include "testing/fake_clock.h"
#include "testing/fake_credential_store.h"
#include "testing/fake_environment.h"
#include "testing/fake_random.h"
#include "testing/fake_transport.h"
#include "testing/faulty_file_system.h"

namespace corvendale::testing {

// The services of a test on local state: the real file system behind the fault-injecting
// wrapper, a map credential store, and fakes for everything else.
struct local_services {
  std::unique_ptr<platform::file_system> real = platform::systemFileSystem();
  faulty_file_system files{*real};
  fake_credential_store fakeKeyring;
  fake_transport https;
  fake_clock time;
  fake_random rng;
  fake_environment env;
  platform::services sys{files, fakeKeyring, https, time, rng, env};
};

}  // namespace corvendale::testing
