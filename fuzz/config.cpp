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
class one_file final : public platform::file_system {
 public:
  std::string bytes;
  result<void> makeDir(std::string_view) override { return {}; }
  result<std::unique_ptr<platform::file>> create(std::string_view, platform::exclusive) override {
    return fail(invalidArgument("create"));
  }
  result<void> secure(std::string_view, platform::wantDirectory) override { return {}; }
  result<std::string> readSecure(std::string_view) override { return bytes; }
  result<void> rename(std::string_view, std::string_view) override {
    return fail(invalidArgument("rename"));
  }
  result<void> removeFile(std::string_view) override { return fail(invalidArgument("remove")); }
  result<void> removeDir(std::string_view) override { return fail(invalidArgument("remove")); }
};

bool storage(const std::string& s) {
  return s == "file" || s == "keyring";
}

void checkRules(const state::config& c) {
  if (!c.DefaultStorage.empty() && !storage(c.DefaultStorage)) std::abort();
  for (const auto& [id, conn] : c.Connections)
    if (!validID(id) || !state::validEnvironment(conn.Environment) || !storage(conn.Storage))
      std::abort();
  for (const auto& [project, envs] : c.Projects) {
    if (!envs) continue;
    for (const auto& [env, id] : *envs) {
      auto it = c.Connections.find(id);
      if (env.empty() || it == c.Connections.end() || it->second.Environment != env) std::abort();
    }
  }
  for (const auto& [project, envs] : c.Pending) {
    if (!envs) continue;
    for (const auto& [env, p] : *envs)
      if (!validID(p.ID) || !storage(p.Storage) || !state::validEnvironment(env)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  one_file files;
  testing::fake_credential_store keyring;
  testing::fake_transport https;
  testing::fake_clock time;
  testing::fake_random rng;
  testing::fake_environment env;
  platform::services sys{files, keyring, https, time, rng, env};
  state::store s(sys, "/home/user/.qocorvendale");

  files.bytes.assign(reinterpret_cast<const char*>(data), size);
  auto first = s.read();
  if (!first) return 0;
  checkRules(*first);
  files.bytes = state::store::encode(*first);
  auto second = s.read();
  if (!second || !(*second == *first)) std::abort();
  return 0;
}
