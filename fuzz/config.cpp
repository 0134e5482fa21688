// config.json as store.read meets it: any bytes give a configuration or an error, never a
// crash; an accepted configuration keeps every rule of the file, and saving it and reading the
// saved bytes again gives the same configuration.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/identifier.h"
#include "state/config.h"
#include "testing/fake_clock.h"
#include "testing/fake_credential_store.h"
#include "testing/fake_environment.h"
#include "testing/fake_random.h"
#include "testing/fake_transport.h"

namespace {

using namespace corvendale;

// A state directory that holds one trusted config.json with the given bytes.
class OneFile final : public platform::FileSystem {
 public:
  std::string bytes;
  Result<void> makeDir(std::string_view) override { return {}; }
  Result<std::unique_ptr<platform::File>> create(std::string_view, platform::Exclusive) override {
    return fail(invalidArgument("create"));
  }
  Result<void> secure(std::string_view, platform::WantDirectory) override { return {}; }
  Result<std::string> readSecure(std::string_view) override { return bytes; }
  Result<void> rename(std::string_view, std::string_view) override {
    return fail(invalidArgument("rename"));
  }
  Result<void> removeFile(std::string_view) override { return fail(invalidArgument("remove")); }
  Result<void> removeDir(std::string_view) override { return fail(invalidArgument("remove")); }
};

bool storage(const std::string& s) {
  return s == "file" || s == "keyring";
}

void checkRules(const state::Config& c) {
  if (!c.defaultStorage.empty() && !storage(c.defaultStorage)) std::abort();
  for (const auto& [id, conn] : c.connections)
    if (!validId(id) || !state::validEnvironment(conn.environment) || !storage(conn.storage))
      std::abort();
  for (const auto& [project, envs] : c.projects) {
    if (!envs) continue;
    for (const auto& [env, id] : *envs) {
      auto it = c.connections.find(id);
      if (env.empty() || it == c.connections.end() || it->second.environment != env) std::abort();
    }
  }
  for (const auto& [project, envs] : c.pending) {
    if (!envs) continue;
    for (const auto& [env, p] : *envs)
      if (!validId(p.id) || !storage(p.storage) || !state::validEnvironment(env)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  OneFile files;
  testing::FakeCredentialStore keyring;
  testing::FakeTransport https;
  testing::FakeClock time;
  testing::FakeRandom rng;
  testing::FakeEnvironment env;
  platform::Services services{files, keyring, https, time, rng, env};
  state::Store s(services, "/home/user/.qocorvendale");

  files.bytes.assign(reinterpret_cast<const char*>(data), size);
  auto first = s.read();
  if (!first) return 0;
  checkRules(*first);
  files.bytes = state::Store::encode(*first);
  auto second = s.read();
  if (!second || !(*second == *first)) std::abort();
  return 0;
}
