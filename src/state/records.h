#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/closed_set.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/platform.h"
#include "state/storage.h"

namespace corvendale::state {

// What a credential record holds: a sign-in attempt in progress, or a connection's token.
enum class RecordKind : std::uint8_t { attempts, connections };

struct RecordKindRow {
  std::string_view word;      // its directory, and its part of a credential's target name
  std::string_view fileName;  // the record's file in "file" storage
  std::string_view name;      // what an error calls such a record
};

// The table of the record kinds (base/closed_set.h).
// clang-format off
constexpr RecordKindRow rowOf(RecordKind k) {
  switch (k) {
    case RecordKind::attempts:    return {"attempts", "pending.json", "attempt record"};
    case RecordKind::connections: return {"connections", "oauth.json", "token record"};
  }
  return {};
}
// clang-format on
static_assert(closedset::wordsDistinct<RecordKind>());

// A connection's token record (kind "connections").
struct TokenRecord {
  std::string access;  // secret
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"access_token", &TokenRecord::access}};
  }
};

// Names one stored credential record: an attempt record (kind "attempts") or a token record
// (kind "connections"), in "file" or "keyring" storage.
struct Record {
  Storage storage = Storage::file;
  RecordKind kind = RecordKind::attempts;
  std::string id;

  // The attempt record of the attempt with this id.
  static Record attempt(Storage storage, std::string id) {
    return {storage, RecordKind::attempts, std::move(id)};
  }
  // The token record of the connection with this id.
  static Record token(Storage storage, std::string id) {
    return {storage, RecordKind::connections, std::move(id)};
  }

  // "file" only: <state>/<kind>/<id>/pending.json or oauth.json, making or checking both
  // directories. invalid_response for "keyring" storage or an id that is no Identifier.
  Result<std::string> path(platform::Services& services, std::string_view stateDir) const;
  // The stored bytes; a missing record gives the storage's not-found error.
  Result<std::string> get(platform::Services& services, std::string_view stateDir) const;
  // get() decoded into V; a decoding error names the record by its label().
  template <json::Record V>
  Result<V> getAs(platform::Services& services, std::string_view stateDir) const {
    auto bytes = get(services, stateDir);
    if (!bytes) return fail(bytes.error());
    V value;
    if (auto decoded = json::decode(*bytes, value, label()); !decoded) {
      return fail(decoded.error());
    }
    return value;
  }
  // Writes the bytes, reads them back and compares; on a failed or different read-back, and on
  // a "keyring" write that failed once the store stopped answering (it may have stored its item),
  // the record is removed again (undo(), or else left for a later run: later_removal.h, and then
  // *left is set) and the errors are joined.
  Result<void> putBytes(platform::Services& services, std::string_view stateDir,
                        std::string_view bytes, bool* left = nullptr) const;
  template <json::Record V>
  Result<void> put(platform::Services& services, std::string_view stateDir, const V& value,
                   bool* left = nullptr) const {
    return putBytes(services, stateDir, json::encode(value), left);
  }
  // Removes the record; one that does not exist counts as removed.
  Result<void> remove(platform::Services& services, std::string_view stateDir) const;
  // Removes a record this run has just written, as remove() does; a "keyring" one with the
  // credential store's own time limit for it (CredentialStore::undoWrite).
  Result<void> undo(platform::Services& services, std::string_view stateDir) const;

  // The record's name in the trace, the note of later removals and the credential store: kind
  // "/" id.
  std::string name() const;
  // The credential store's target name: "qocorvendale:" + name().
  std::string target() const;
  // What a decoding error calls the record: "token record in keyring storage".
  std::string label() const;
};

// A "keyring" record's JSON may hold at most this many bytes.
inline constexpr std::size_t keyringLimit = 2560;

// The largest "file" record read. A record holds a token of at most one service response
// (64 KiB), which escaping makes at most six times larger, or an attempt of a few
// hundred bytes; anything beyond is no record this command wrote.
inline constexpr std::size_t recordLimit = std::size_t{1} << 20;

}  // namespace corvendale::state
