#pragma once

// The two maps of the configuration that grow with every project, kept flat: sorted arrays of
// small references into the bytes of config.json, so that reading a large file builds no tree
// of nodes and allocates nothing per entry. Text that the file does not hold as it is (escaped
// characters, entries added by a run) is kept beside it. Copies of a map share that text.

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

namespace corvendale::state {

struct Connection {
  std::string environment;
  std::string storage;  // "file" or "keyring"
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"environment", &Connection::environment},
                      json::Field{"storage", &Connection::storage}};
  }
  bool operator==(const Connection&) const = default;
};

// A project's inner map; null in the file stays null until the project is touched.
template <class V>
using Inner = std::optional<std::map<std::string, V>>;

// The tests of the configuration's entries.
bool validEnvironment(std::string_view name);  // "test", "prod", "internal-test", exactly
bool validStorage(std::string_view name);      // "file", "keyring", exactly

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
  using Value = Inner<std::string>;

  ProjectMap() = default;
  explicit ProjectMap(std::shared_ptr<ConfigText> text) : text_(std::move(text)) {}

  // The project's inner map, or nullptr when the project has no entry. The pointer stays valid
  // until the map is changed.
  const Value* find(std::string_view project) const;
  bool contains(std::string_view project) const { return position(project) != nullptr; }
  // The project's inner map, made (null) when the project has no entry yet.
  Value& operator[](std::string_view project);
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
    TextRef storage;
    bool validId = false;  // id passes validId
    bool valid = false;    // id, environment and storage pass their tests
  };

 public:
  ConnectionMap() = default;
  explicit ConnectionMap(std::shared_ptr<ConfigText> text) : text_(std::move(text)) {}

  std::optional<Connection> find(std::string_view id) const;
  bool contains(std::string_view id) const { return position(id) != nullptr; }
  // Adds the connection, or replaces the one of that id.
  void set(std::string_view id, const Connection& c);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // For setting up a configuration as with a std::map: map[id] = connection.
  class Setter {
   public:
    Setter(ConnectionMap& m, std::string_view id) : m_(m), id_(id) {}
    Setter& operator=(const Connection& c) {
      m_.set(id_, c);
      return *this;
    }

   private:
    ConnectionMap& m_;
    std::string_view id_;
  };
  Setter operator[](std::string_view id) { return {*this, id}; }

  // True when every id passes validId, every environment validEnvironment and every storage
  // validStorage.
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
    return {std::string(m_->view(e.id)),
            {std::string(m_->view(e.environment)), std::string(m_->view(e.storage))}};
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

}  // namespace corvendale::state

namespace corvendale::json::detail {

template <>
struct Traits<state::ProjectMap> {
  static bool value(void*, const Scalar& v) { return v.type == Scalar::Kind::null; }
  static constexpr bool isObject = true;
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
  static bool object(void*) { return true; }
  static Slot member(void* t, const Scalar& key) {
    return static_cast<state::ConnectionMap*>(t)->decodeMember(key);
  }
  static void end(void* t) { static_cast<state::ConnectionMap*>(t)->settle(); }
};

}  // namespace corvendale::json::detail

namespace corvendale::state {

inline void encodeValue(json::Writer& w, const ProjectMap& m) {
  m.encode(w);
}
inline void encodeValue(json::Writer& w, const ConnectionMap& m) {
  m.encode(w);
}

}  // namespace corvendale::state
