// config.json as store.read meets it: any bytes give a configuration or an error, never a
// crash; an accepted configuration keeps every rule of the file, and saving it and reading the
// saved bytes again gives the same configuration. The store's flat maps are also checked
// against the plain reading of the same bytes into trees of std::map, by the same JSON rules:
// both accept the same files, refuse the rest for the same reason, and hold the same entries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  Result<std::string> readSecure(std::string_view, std::size_t limit) override {
    if (bytes.size() > limit) return fail(Error::system(ErrorKind::other, "read: too large"));
    return bytes;
  }
  Result<std::vector<std::string>> list(std::string_view) override {
    return std::vector<std::string>{};
  }
  Result<void> rename(std::string_view, std::string_view) override {
    return fail(invalidArgument("rename"));
  }
  Result<void> removeFile(std::string_view) override { return fail(invalidArgument("remove")); }
  Result<void> removeDir(std::string_view) override { return fail(invalidArgument("remove")); }
};

bool storage(const std::string& s) {
  return s == "file" || s == "keyring";
}

// A connection and an attempt as the file holds them: every storage as text.
struct TreeConnection {
  std::string environment;
  std::string storage;
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"environment", &TreeConnection::environment},
                      json::Field{"storage", &TreeConnection::storage}};
  }
};
struct TreePending {
  std::string id;
  std::string storage;
  std::int64_t expires = 0;
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"id", &TreePending::id},
                      json::Field{"storage", &TreePending::storage},
                      json::Field{"expires_at", &TreePending::expires}};
  }
};
template <class V>
using TreeEntry = std::optional<std::map<std::string, V>>;

// The file as trees of maps, the three maps empty unless the file names them.
struct Tree {
  std::string defaultStorage;
  std::optional<std::map<std::string, TreeEntry<std::string>>> projects{std::in_place};
  std::optional<std::map<std::string, TreeConnection>> connections{std::in_place};
  std::optional<std::map<std::string, TreeEntry<TreePending>>> pending{std::in_place};
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"default_storage", &Tree::defaultStorage},
                      json::Field{"projects", &Tree::projects},
                      json::Field{"connections", &Tree::connections},
                      json::Field{"pending", &Tree::pending}};
  }
};

// The rules of the file, written out plainly over the trees.
bool keepsTheRules(const Tree& t) {
  if (!t.projects || !t.connections || !t.pending) return false;
  if (!t.defaultStorage.empty() && !storage(t.defaultStorage)) return false;
  for (const auto& [id, conn] : *t.connections)
    if (!validId(id) || !state::validEnvironment(conn.environment) || !storage(conn.storage))
      return false;
  for (const auto& [project, envs] : *t.projects) {
    if (!envs) continue;
    for (const auto& [env, id] : *envs) {
      auto it = t.connections->find(id);
      if (!validId(id) || env.empty() || it == t.connections->end() ||
          it->second.environment != env)
        return false;
    }
  }
  for (const auto& [project, envs] : *t.pending) {
    if (!envs) continue;
    for (const auto& [env, p] : *envs)
      if (!validId(p.id) || !storage(p.storage) || !state::validEnvironment(env)) return false;
  }
  return true;
}

std::string wordOr(const std::optional<state::Storage>& s) {
  return s ? std::string(wordOf(*s)) : std::string();
}

// The store's configuration holds exactly the Tree's entries.
void checkSame(const state::Config& c, const Tree& t) {
  if (wordOr(c.defaultStorage) != t.defaultStorage) std::abort();
  if (c.projects.size() != t.projects->size() || c.connections.size() != t.connections->size() ||
      c.pending.size() != t.pending->size())
    std::abort();
  for (const auto& [project, envs] : *t.projects) {
    const auto found = c.projects.find(project);
    if (!found || found->has_value() != envs.has_value()) std::abort();
    if (envs && !std::ranges::equal(**found, *envs)) std::abort();
  }
  for (const auto& [id, conn] : *t.connections) {
    auto found = c.connections.find(id);
    if (!found || found->environment != conn.environment || wordOf(found->storage) != conn.storage)
      std::abort();
  }
  for (const auto& [project, envs] : *t.pending) {
    const auto found = c.pending.find(project);
    if (!found || found->has_value() != envs.has_value()) std::abort();
    if (!envs) continue;
    if (!std::ranges::equal(**found, *envs, [](const auto& a, const auto& b) {
          return a.first == b.first && a.second.id == b.second.id &&
                 wordOf(a.second.storage) == b.second.storage &&
                 a.second.expires == b.second.expires;
        }))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  OneFile files;
  testkit::FakeCredentialStore keyring;
  testkit::FakeTransport https;
  testkit::FakeClock time;
  testkit::FakeRandom rng;
  testkit::FakeEnvironment env;
  platform::Services services{files, keyring, https, time, rng, env};
  state::Store s(services, "/home/user/.qocorvendale");

  files.bytes.assign(reinterpret_cast<const char*>(data), size);
  auto first = s.read();
  Tree t;
  auto plain = json::decode(files.bytes, t);
  if (!plain) {
    if (first || first.error().is(errors::invalidResponse)) std::abort();
    return 0;
  }
  if (!keepsTheRules(t)) {
    if (first || !first.error().is(errors::invalidResponse)) std::abort();
    return 0;
  }
  if (!first) std::abort();
  checkSame(*first, t);
  files.bytes = state::Store::encode(*first);
  auto second = s.read();
  if (!second || !(*second == *first)) std::abort();
  return 0;
}
