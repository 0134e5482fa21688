#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "service/client.h"
#include "testing/fake_clock.h"
#include "testing/fake_credential_store.h"
#include "testing/fake_environment.h"
#include "testing/fake_random.h"
#include "testing/fake_transport.h"
#include "testing/faulty_file_system.h"
#include "testing/real_files.h"
#include "testing/temp_dir.h"

namespace corvendale::testing {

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

// The services of one or more whole runs: LocalServices with a fresh home directory and the
// service client. The state directory is not created; the first run makes it.
class Workbench : public LocalServices {
 public:
  Workbench();

  TempDir home;
  std::string stateDir;  // <home>/.qocorvendale
  service::Client client;

  // The path of name inside the state directory.
  std::string state(std::string_view name) const;
};

}  // namespace corvendale::testing
