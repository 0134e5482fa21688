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
#include "testing/real_files.h"

namespace corvendale::testing {

// The services of a test on local state: the real file system behind the fault-injecting
// wrapper, a map credential store, and fakes for everything else.
struct LocalServices {
  std::unique_ptr<platform::FileSystem> real = realFileSystem();
  FaultyFileSystem files{*real};
  FakeCredentialStore fakeKeyring;
  FakeTransport https;
  FakeClock time;
  FakeRandom rng;
  FakeEnvironment env;
  platform::Services services{files, fakeKeyring, https, time, rng, env};
};

}  // namespace corvendale::testing
