#pragma once

#include <memory>

#include "platform/platform.h"
#include "testing/fake_clock.h"
#include "testing/fake_credential_store.h"
#include "testing/fake_environment.h"
#include "testing/fake_random.h"
#include "testing/fake_transport.h"
#include "testing/faulty_file_system.h"
#include "testing/real_files.h"

namespace corvendale::testkit {

// The services of a test on local state: the real file system as tests use it (real_files.h)
// behind a fault-injecting wrapper that injects nothing until told, and fakes for the credential
// store, the network, the clock, the random source and the process environment.
struct LocalServices {
  std::unique_ptr<platform::FileSystem> realFiles = realFileSystem();
  FaultyFileSystem files{*realFiles};
  FakeCredentialStore keyring;
  FakeTransport https;
  FakeClock time;
  FakeRandom rng;
  FakeEnvironment env;
  platform::Services services{files, keyring, https, time, rng, env};
};

}  // namespace corvendale::testkit
