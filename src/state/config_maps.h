#pragma once

// The three maps of the configuration. The two that grow with every project are kept flat:
// sorted arrays of small references into the bytes of config.json, so that reading a large file
// builds no tree of nodes and allocates nothing per entry. Text that the file does not hold as
// it is (escaped characters, entries added by a run) is kept beside it. Copies of a map share
// that text. The third, of the attempts in progress, is a tree of std::map: its reader takes a
// storage's word as text, so that a word that names no storage makes the file invalid rather
// than undecodable.
//
// The three answer in one way. find() gives a copy of an entry (a project's whole inner map, or
// one entry of it), nullopt when there is none; contains() whether there is one; set() adds or
// replaces one (making a project's inner map when it is missing or null); erase() removes one
// entry of an inner map, which stays even when it becomes empty; ensure() gives a project an
// empty inner map when it has none or a null one.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "state/records.h"
#include "state/storage.h"

namespace corvendale::state {

struct Connection {
  std::string environment;
  Storage storage = Storage::file;  // where its token record is kept
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"environment", &Connection::environment},
                      json::Field{"storage", &Connection::storage}};
  }
  bool operator==(const Connection&) const = default;
};

// A sign-in attempt in progress for one project and environment.
struct Pending {
  std::string id;  // id of the attempt record
  Storage storage = Storage::file;
  std::int64_t expires = 0;
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"id", &Pending::id}, json::Field{"storage", &Pending::storage},
                      json::Field{"expires_at", &Pending::expires}};
  }
  bool operator==(const Pending&) const = default;

  // An attempt is over from the second its expiry is reached.
  bool expired(std::int64_t now) const { return expires <= now; }
  // Its attempt record: its storage, its id.
  Record record() const { return Record::attempt(storage, id); }
};

// Environment name -> V: a project's connection ids, or its attempts.
template <class V>
using EnvironmentMap = std::map<std::string, V, std::less<>>;
// A project's value in "projects" or "pending": its map, or null, which the file may hold and
// which stays null until the project is touched.
template <class V>
using ProjectEntry = std::optional<EnvironmentMap<V>>;

// The test of an environment name: "test", "prod", "internal-test", exactly.
bool validEnvironment(std::string_view name);

// A piece of a ConfigText: 8 bytes where a view would take 16.
struct TextRef {
  std::uint32_t at = 0;  // the top bit set: in the kept copies, else in the file
  std::uint32_t size = 0;
};

// The text that the maps of one configuration refer to: the file's bytes, never changed, and
// copies of everything else, only ever appended to.
class ConfigText {
 public:
  static constexpr std::size_t maxFile = 0x7fffffff;

  ConfigText() = default;
  // file holds at most maxFile bytes.
  explicit ConfigText(std::string file) : file_(std::move(file)) {}

  // The file's bytes, the process's own copy: what was checked stays as it was, whatever
  // happens to the file meanwhile.
  std::string_view file() const { return file_; }
  // A reference to s: into the file when s lies within it, else to a copy.
  TextRef keep(std::string_view s);
  std::string_view view(TextRef r) const {
    const char* base =
        (r.at & copied) != 0 ? copies_.data() + (r.at & ~copied) : file_.data() + r.at;
    return {base, r.size};
  }

 private:
  static constexpr std::uint32_t copied = 0x80000000u;
  std::string file_;
  std::string copies_;
};

// project -> environment -> connection id.
class ProjectMap {
 public:
  using Value = ProjectEntry<std::string>;

  ProjectMap() = default;
  explicit ProjectMap(std::shared_ptr<ConfigText> text) : text_(std::move(text)) {}

  // The project's connection id in the environment.
  std::optional<std::string> find(std::string_view project, std::string_view environment) const;
  // The project's whole entry, a null one included.
  std::optional<Value> find(std::string_view project) const;
  bool contains(std::string_view project) const { return position(project) != nullptr; }
  void set(std::string_view project, std::string_view environment, std::string_view id);
  void set(std::string_view project, Value entry);
  void erase(std::string_view project, std::string_view environment);
  // Removes every project's mapping to the connection id in the environment; the projects'
  // inner maps stay, even when they become empty. How many were removed.
  std::size_t eraseConnection(std::string_view environment, std::string_view id);
  void ensure(std::string_view project);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // True when every entry of every inner map has a non-empty key and a value that passes
  // validId and names a connection of that environment in connections.
  bool referencesResolve(const class ConnectionMap& connections) const;

  void encode(json::Writer& w) const;
  bool operator==(const ProjectMap& other) const;

  // Decoding (see base/json.h).
  json::Slot decodeMember(const json::Scalar& key);
  // Puts the entries decoded in document order into key order; of repeated keys the last stays.
  void settle();

 private:
  struct Reference {
    TextRef environment;
    TextRef id;
  };
  struct Entry {
    TextRef key;
    std::uint32_t first = 0;  // its references, unless materialized
    std::uint32_t count = 0;
    std::int32_t materialized = -1;  // index in materialized_, once the map was asked for
    bool null = false;
  };
  struct DecodeOps;

  ConfigText& text();
  std::string_view view(TextRef r) const { return text_->view(r); }
  std::vector<Entry>::iterator lowerBound(std::string_view project) const;
  const Entry* position(std::string_view project) const;
  const Value& materialize(const Entry& e) const;
  // The project's entry, to be changed: made (null) when the project has none yet.
  Value& entryOf(std::string_view project);

  std::shared_ptr<ConfigText> text_;
  // Mutable only to record where a map was materialized, which no caller can observe.
  mutable std::vector<Entry> entries_;
  std::vector<Reference> references_;
  mutable std::deque<Value> materialized_;  // a deque never moves its elements
  bool ordered_ = true;                     // entries_ are in strict key order
};

// connection id -> connection.
class ConnectionMap {
  struct Entry {
    TextRef id;
    TextRef environment;
    Storage storage = Storage::file;
    bool storageNamed = false;  // the file named a storage (and not another word, or none)
    bool validId = false;       // id passes validId
    bool valid = false;         // id, environment and storage pass their tests
  };

 public:
  ConnectionMap() = default;
  explicit ConnectionMap(std::shared_ptr<ConfigText> text) : text_(std::move(text)) {}

  std::optional<Connection> find(std::string_view id) const;
  bool contains(std::string_view id) const { return position(id) != nullptr; }
  // Adds the connection, or replaces the one of that id.
  void set(std::string_view id, const Connection& c);
  // Removes the connection of that id, if there is one.
  void erase(std::string_view id);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // True when every id passes validId, every environment validEnvironment and every storage is
  // one of the storages.
  bool valid() const;

  // Visits copies: (id, connection) pairs in key order.
  using Item = std::pair<std::string, Connection>;
  class Iterator;
  Iterator begin() const;
  Iterator end() const;

  void encode(json::Writer& w) const;
  bool operator==(const ConnectionMap& other) const;

  json::Slot decodeMember(const json::Scalar& key);
  void settle();

 private:
  struct DecodeOps;
  friend class Iterator;
  friend class ProjectMap;

  ConfigText& text();
  std::string_view view(TextRef r) const { return text_->view(r); }
  std::vector<Entry>::const_iterator lowerBound(std::string_view id) const;
  const Entry* position(std::string_view id) const;
  void check(Entry& e) const;

  std::shared_ptr<ConfigText> text_;
  std::vector<Entry> entries_;
  bool ordered_ = true;
};

class ConnectionMap::Iterator {
 public:
  using difference_type = std::ptrdiff_t;
  using value_type = Item;
  Iterator() = default;
  Iterator(const ConnectionMap* m, std::size_t at) : m_(m), at_(at) {}
  Item operator*() const {
    const Entry& e = m_->entries_[at_];
    return {std::string(m_->view(e.id)), {std::string(m_->view(e.environment)), e.storage}};
  }
  struct Arrow {
    Item held;
    const Item* operator->() const { return &held; }
  };
  Arrow operator->() const { return {**this}; }
  Iterator& operator++() {
    ++at_;
    return *this;
  }
  Iterator operator++(int) {
    Iterator old = *this;
    ++at_;
    return old;
  }
  bool operator==(const Iterator&) const = default;

 private:
  const ConnectionMap* m_ = nullptr;
  std::size_t at_ = 0;
};

// project -> environment -> the attempt in progress.
class PendingMap {
 public:
  using Value = ProjectEntry<Pending>;

  // The project's attempt in the environment.
  std::optional<Pending> find(std::string_view project, std::string_view environment) const;
  // The project's whole entry, a null one included.
  std::optional<Value> find(std::string_view project) const;
  bool contains(std::string_view project) const { return entries_.contains(project); }
  void set(std::string_view project, std::string_view environment, const Pending& attempt);
  void set(std::string_view project, const Value& entry);
  void erase(std::string_view project, std::string_view environment);
  void ensure(std::string_view project);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Visits every attempt, by project and then environment in key order:
  // visit(project, environment, attempt). The views stay valid until the map is changed.
  template <class Visit>
  void forEach(Visit&& visit) const {
    for (const auto& [project, environments] : entries_) {
      if (!environments) continue;
      for (const auto& [environment, e] : *environments) visit(project, environment, e.attempt);
    }
  }

  // True when every attempt has an id that passes validId, names one of the storages, and is
  // filed under an environment name that passes validEnvironment.
  bool valid() const;

  void encode(json::Writer& w) const;
  bool operator==(const PendingMap& other) const = default;

  json::Slot decodeMember(const json::Scalar& key);

 private:
  struct Entry {
    Pending attempt;
    bool storageNamed = true;  // false: the file named another word, or none
    bool operator==(const Entry&) const = default;
  };
  struct DecodeOps;

  std::map<std::string, ProjectEntry<Entry>, std::less<>> entries_;
};

}  // namespace corvendale::state

namespace corvendale::json::detail {

template <>
struct Traits<state::ProjectMap> {
  static bool value(void*, const Scalar& v) { return v.type == Scalar::Kind::null; }
  static constexpr bool isObject = true;
  static constexpr std::string_view expected = "an object";
  static bool object(void*) { return true; }
  static Slot member(void* t, const Scalar& key) {
    return static_cast<state::ProjectMap*>(t)->decodeMember(key);
  }
  static void end(void* t) { static_cast<state::ProjectMap*>(t)->settle(); }
};

template <>
struct Traits<state::ConnectionMap> {
  static bool value(void*, const Scalar& v) { return v.type == Scalar::Kind::null; }
  static constexpr bool isObject = true;
  static constexpr std::string_view expected = "an object";
  static bool object(void*) { return true; }
  static Slot member(void* t, const Scalar& key) {
    return static_cast<state::ConnectionMap*>(t)->decodeMember(key);
  }
  static void end(void* t) { static_cast<state::ConnectionMap*>(t)->settle(); }
};

template <>
struct Traits<state::PendingMap> {
  static bool value(void*, const Scalar& v) { return v.type == Scalar::Kind::null; }
  static constexpr bool isObject = true;
  static constexpr std::string_view expected = "an object";
  static bool object(void*) { return true; }
  static Slot member(void* t, const Scalar& key) {
    return static_cast<state::PendingMap*>(t)->decodeMember(key);
  }
};

}  // namespace corvendale::json::detail

namespace corvendale::state {

inline void encodeValue(json::Writer& w, const ProjectMap& m) {
  m.encode(w);
}
inline void encodeValue(json::Writer& w, const ConnectionMap& m) {
  m.encode(w);
}
inline void encodeValue(json::Writer& w, const PendingMap& m) {
  m.encode(w);
}

}  // namespace corvendale::state
