#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "platform/platform.h"
#include "state/config_maps.h"
#include "state/lock.h"
#include "state/storage.h"

namespace corvendale::state {

struct Config {
  std::optional<Storage> defaultStorage;  // none, or the storage of new sign-ins
  ProjectMap projects;                    // project -> environment -> connection id
  ConnectionMap connections;              // connection id -> connection
  PendingMap pending;                     // project -> environment -> attempt
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"default_storage", &Config::defaultStorage, json::Omit::empty},
                      json::Field{"projects", &Config::projects},
                      json::Field{"connections", &Config::connections},
                      json::Field{"pending", &Config::pending}};
  }
  bool operator==(const Config&) const = default;
};

// Whether c names id: as a connection or as a pending attempt (whatever its project and
// environment). A record of that id is then still in use and must not be removed.
bool namesId(const Config& c, std::string_view id);

// The largest config.json read. The file grows by about 210 bytes per project, and a caller that
// runs in throwaway directories grows it without end; this allows over a million projects while
// a file of many gigabytes is refused at once instead of exhausting memory.
inline constexpr std::size_t configLimit = std::size_t{256} << 20;

// config.json in the state directory.
class Store {
 public:
  Store(platform::Services& services, std::string stateDir);
  // A missing file is the empty configuration (nothing is created). A file that decodes but
  // breaks an invariant gives invalid_response; every other failure its own error.
  Result<Config> read();
  // Replaces the file with the indented encoding of c. Once guarded, every save first makes sure
  // that the lock is still held (Lock::stillHeld()), and fails without writing when it is not.
  Result<void> save(const Config& c);

  // Saves only while this lock is held.
  void guard(Lock& lock) { lock_ = &lock; }
  // Whether any save succeeded.
  bool saved() const { return saved_; }
  // Whether the configuration last saved is the one on disk: a save succeeded and none failed
  // after it (a failed save leaves its changes in memory only).
  bool savedLast() const { return saved_ && !lastFailed_; }

  // The exact bytes save() writes.
  static std::string encode(const Config& c);

 private:
  platform::Services& services_;
  std::string path_;
  Lock* lock_ = nullptr;
  bool saved_ = false;
  bool lastFailed_ = false;
};

}  // namespace corvendale::state
