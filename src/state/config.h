#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "platform/platform.h"

namespace corvendale::state {

struct connection {
  std::string Environment;
  std::string Storage;  // "file" or "keyring"
  static constexpr auto jsonFields() {
    return std::tuple{json::field{"environment", &connection::Environment},
                      json::field{"storage", &connection::Storage}};
  }
  bool operator==(const connection&) const = default;
};

// A sign-in attempt in progress for one project and environment.
struct pending {
  std::string ID;       // id of the attempt record
  std::string Storage;  // "file" or "keyring"
  std::int64_t Expires = 0;
  static constexpr auto jsonFields() {
    return std::tuple{json::field{"id", &pending::ID}, json::field{"storage", &pending::Storage},
                      json::field{"expires_at", &pending::Expires}};
  }
  bool operator==(const pending&) const = default;
};

// A project's inner map; null in the file stays null until the project is touched.
template <class V>
using inner = std::optional<std::map<std::string, V>>;

struct config {
  std::string DefaultStorage;                          // "", "file" or "keyring"
  std::map<std::string, inner<std::string>> Projects;  // project -> environment -> conn id
  std::map<std::string, connection> Connections;       // connection id -> connection
  std::map<std::string, inner<pending>> Pending;       // project -> environment -> attempt
  static constexpr auto jsonFields() {
    return std::tuple{json::field{"default_storage", &config::DefaultStorage, json::omit::empty},
                      json::field{"projects", &config::Projects},
                      json::field{"connections", &config::Connections},
                      json::field{"pending", &config::Pending}};
  }
  bool operator==(const config&) const = default;

  // The project's inner maps, made empty when missing or null (a save then writes them as {}).
  std::map<std::string, std::string>& connectionsOf(const std::string& project);
  std::map<std::string, pending>& attemptsOf(const std::string& project);
  // The project's connection id in the environment; empty when none.
  std::string connectionOf(std::string_view project, std::string_view environment) const;
  // The project's attempt in the environment; nullopt when none.
  std::optional<pending> attemptOf(std::string_view project, std::string_view environment) const;
};

// "test", "prod" and "internal-test", exactly.
bool validEnvironment(std::string_view name);

// config.json in the state directory.
class store {
 public:
  store(platform::services& sys, std::string stateDir);
  // A missing file is the empty configuration (nothing is created). A file that decodes but
  // breaks an invariant gives invalid_response; every other failure its own error.
  result<config> read();
  // Replaces the file with the indented encoding of c.
  result<void> save(const config& c);

  // The exact bytes save() writes.
  static std::string encode(const config& c);

 private:
  platform::services& sys_;
  std::string path_;
  std::size_t readSize_ = 0;  // bytes of the file read() decoded
};

}  // namespace corvendale::state
