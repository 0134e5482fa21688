#include "state/config_maps.h"

#include <algorithm>
#include <cstring>

#include "base/identifier.h"

namespace corvendale::state {

bool validEnvironment(std::string_view name) {
  return name == "test" || name == "prod" || name == "internal-test";
}

bool validStorage(std::string_view name) {
  return name == "file" || name == "keyring";
}

TextRef ConfigText::keep(std::string_view s) {
  const char* begin = file_.data();
  if (s.data() >= begin && s.data() + s.size() <= begin + file_.size()) {
    return {static_cast<std::uint32_t>(s.data() - begin), static_cast<std::uint32_t>(s.size())};
  }
  TextRef r{static_cast<std::uint32_t>(copies_.size()) | copied,
            static_cast<std::uint32_t>(s.size())};
  copies_.append(s);
  return r;
}

namespace {

// Stable-sorts [first, last) by key and keeps the last of each run of equal keys; returns the
// new end.
template <class It, class Key>
It settleRange(It first, It last, Key key) {
  std::stable_sort(first, last, [&](const auto& a, const auto& b) { return key(a) < key(b); });
  It out = first;
  for (It i = first; i != last; ++i) {
    if (std::next(i) != last && key(*std::next(i)) == key(*i)) continue;
    if (out != i) *out = std::move(*i);
    ++out;
  }
  return out;
}

// Room for about as many entries as a file of that size holds (a project with its connection
// takes some 200 bytes of it), so that the arrays are not grown by doubling as they are read:
// each copy would touch fresh pages, which cost a large file's read more than the copying.
template <class Entries>
void reserveFor(Entries& entries, std::size_t fileSize) {
  entries.reserve(fileSize / 192);
}

bool nullOnly(void*, const json::Scalar& v) {
  return v.type == json::Scalar::Kind::null;
}
bool anObject(void*) {
  return true;
}
bool noObject(void*) {
  return false;
}
json::Slot noMember(void*, const json::Scalar&) {
  return {};
}

}  // namespace

// ---- projects -------------------------------------------------------------------------------

ConfigText& ProjectMap::text() {
  if (!text_) text_ = std::make_shared<ConfigText>();
  return *text_;
}

// A project's value: null or an object of environment -> id; the last entry of entries_ is the
// project being read, the last of references_ the environment.
struct ProjectMap::DecodeOps {
  static ProjectMap& of(void* t) { return *static_cast<ProjectMap*>(t); }

  static bool projectValue(void* t, const json::Scalar& v) {
    if (v.type != json::Scalar::Kind::null) return false;
    of(t).entries_.back().null = true;
    return true;
  }
  static bool projectObject(void* t) {
    auto& m = of(t);
    auto& e = m.entries_.back();
    e.first = static_cast<std::uint32_t>(m.references_.size());
    e.count = 0;
    e.null = false;
    return true;
  }
  static json::Slot projectMember(void* t, const json::Scalar& key) {
    auto& m = of(t);
    m.references_.push_back({.environment = m.text().keep(key.text)});
    ++m.entries_.back().count;
    return {t, &id};
  }
  static void projectEnd(void* t) {
    auto& m = of(t);
    auto& e = m.entries_.back();
    auto first = m.references_.begin() + e.first;
    auto last = first + e.count;
    auto byEnvironment = [&](const Reference& r) { return m.view(r.environment); };
    if (std::adjacent_find(first, last, [&](const Reference& a, const Reference& b) {
          return !(byEnvironment(a) < byEnvironment(b));
        }) == last) {
      return;
    }
    e.count = static_cast<std::uint32_t>(settleRange(first, last, byEnvironment) - first);
  }
  static bool idValue(void* t, const json::Scalar& v) {
    if (v.type == json::Scalar::Kind::null) return true;
    if (v.type != json::Scalar::Kind::string) return false;
    auto& m = of(t);
    auto& r = m.references_.back();
    r.id = m.text().keep(v.text);
    return true;
  }

  static constexpr json::Ops project{&projectValue, &projectObject, &projectMember, &projectEnd};
  static constexpr json::Ops id{&idValue, &noObject, &noMember};
};

json::Slot ProjectMap::decodeMember(const json::Scalar& key) {
  if (entries_.empty()) {
    reserveFor(entries_, text().file().size());
    reserveFor(references_, text().file().size());
  }
  TextRef k = text().keep(key.text);
  if (ordered_ && !entries_.empty() && !(view(entries_.back().key) < key.text)) ordered_ = false;
  entries_.push_back({.key = k});
  return {this, &DecodeOps::project};
}

void ProjectMap::settle() {
  if (ordered_) return;
  auto end =
      settleRange(entries_.begin(), entries_.end(), [&](const Entry& e) { return view(e.key); });
  entries_.erase(end, entries_.end());
  ordered_ = true;
}

std::vector<ProjectMap::Entry>::iterator ProjectMap::lowerBound(std::string_view project) const {
  return std::lower_bound(entries_.begin(), entries_.end(), project,
                          [&](const Entry& e, std::string_view k) { return view(e.key) < k; });
}

const ProjectMap::Entry* ProjectMap::position(std::string_view project) const {
  auto it = lowerBound(project);
  return it != entries_.end() && view(it->key) == project ? &*it : nullptr;
}

const ProjectMap::Value& ProjectMap::materialize(const Entry& e) const {
  if (e.materialized < 0) {
    Value v;
    if (!e.null) {
      v.emplace();
      for (std::uint32_t i = e.first; i < e.first + e.count; ++i) {
        (*v)[std::string(view(references_[i].environment))] = view(references_[i].id);
      }
    }
    materialized_.push_back(std::move(v));
    const_cast<Entry&>(e).materialized = static_cast<std::int32_t>(materialized_.size() - 1);
  }
  return materialized_[static_cast<std::size_t>(e.materialized)];
}

const ProjectMap::Value* ProjectMap::find(std::string_view project) const {
  const Entry* e = position(project);
  return e == nullptr ? nullptr : &materialize(*e);
}

ProjectMap::Value& ProjectMap::operator[](std::string_view project) {
  auto it = lowerBound(project);
  if (it == entries_.end() || view(it->key) != project) {
    TextRef key = text().keep(project);
    it = entries_.insert(it, Entry{.key = key, .null = true});
  }
  return const_cast<Value&>(materialize(*it));
}

namespace {

// A hash of every byte, eight at a time: the table below hashes two strings per project, and
// the standard library's hash took several times as long for an id.
std::size_t hashOf(std::string_view s) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15ULL;
  std::uint64_t h = s.size() * k;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * k;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  if (i < s.size()) std::memcpy(&tail, s.data() + i, s.size() - i);
  h = (h ^ tail) * k;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

}  // namespace

bool ProjectMap::referencesResolve(const ConnectionMap& connections) const {
  // One hash table for all lookups: a binary search per reference would miss the cache at
  // nearly every step once the file is large.
  std::size_t size = 16;
  while (size < connections.entries_.size() * 2) size *= 2;
  const std::size_t mask = size - 1;
  std::vector<std::uint32_t> slots(size, 0);  // entry + 1, 0 when free
  for (std::size_t i = 0; i < connections.entries_.size(); ++i) {
    std::size_t at = hashOf(connections.view(connections.entries_[i].id)) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = static_cast<std::uint32_t>(i + 1);
  }
  // An id that names a connection is the very text of that connection's id, so the test of the
  // id made when the connection was read holds for it as well.
  auto resolves = [&](std::string_view environment, std::string_view id) {
    if (environment.empty()) return false;
    for (std::size_t at = hashOf(id) & mask; slots[at] != 0; at = (at + 1) & mask) {
      const auto& c = connections.entries_[slots[at] - 1];
      if (connections.view(c.id) == id) {
        return c.validId && connections.view(c.environment) == environment;
      }
    }
    return false;
  };
  for (const auto& e : entries_) {
    if (e.materialized >= 0) {
      const Value& m = materialized_[static_cast<std::size_t>(e.materialized)];
      if (!m) continue;
      for (const auto& [environment, id] : *m) {
        if (!resolves(environment, id)) return false;
      }
    } else {
      for (std::uint32_t i = e.first; i < e.first + e.count; ++i) {
        const Reference& r = references_[i];
        if (!resolves(view(r.environment), view(r.id))) return false;
      }
    }
  }
  return true;
}

void ProjectMap::encode(json::Writer& w) const {
  w.beginObject();
  for (const auto& e : entries_) {
    w.key(view(e.key));
    if (e.materialized >= 0) {
      json::encodeValue(w, materialized_[static_cast<std::size_t>(e.materialized)]);
    } else if (e.null) {
      w.null();
    } else {
      w.beginObject();
      for (std::uint32_t i = e.first; i < e.first + e.count; ++i) {
        w.key(view(references_[i].environment));
        w.string(view(references_[i].id));
      }
      w.endObject();
    }
  }
  w.endObject();
}

bool ProjectMap::operator==(const ProjectMap& other) const {
  if (entries_.size() != other.entries_.size()) return false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (view(entries_[i].key) != other.view(other.entries_[i].key) ||
        materialize(entries_[i]) != other.materialize(other.entries_[i])) {
      return false;
    }
  }
  return true;
}

// ---- connections ----------------------------------------------------------------------------

ConfigText& ConnectionMap::text() {
  if (!text_) text_ = std::make_shared<ConfigText>();
  return *text_;
}

// A connection's value; the last entry of entries_ is the one being read.
struct ConnectionMap::DecodeOps {
  static ConnectionMap& of(void* t) { return *static_cast<ConnectionMap*>(t); }

  static json::Slot connectionMember(void* t, const json::Scalar& key) {
    constexpr std::string_view environmentName = "environment", storageName = "storage";
    if (key.text == environmentName) return {t, &environment};
    if (key.text == storageName) return {t, &storage};
    if (json::keyFoldsTo(key.text, environmentName)) return {t, &environment};
    if (json::keyFoldsTo(key.text, storageName)) return {t, &storage};
    return {};
  }
  static void connectionEnd(void* t) {
    auto& m = of(t);
    m.check(m.entries_.back());
  }
  template <TextRef Entry::*field>
  static bool text(void* t, const json::Scalar& v) {
    if (v.type == json::Scalar::Kind::null) return true;
    if (v.type != json::Scalar::Kind::string) return false;
    auto& m = of(t);
    m.entries_.back().*field = m.text().keep(v.text);
    return true;
  }

  static constexpr json::Ops connection{&nullOnly, &anObject, &connectionMember, &connectionEnd};
  static constexpr json::Ops environment{&text<&Entry::environment>, &noObject, &noMember};
  static constexpr json::Ops storage{&text<&Entry::storage>, &noObject, &noMember};
};

void ConnectionMap::check(Entry& e) const {
  e.validId = validId(view(e.id));
  e.valid = e.validId && validEnvironment(view(e.environment)) && validStorage(view(e.storage));
}

json::Slot ConnectionMap::decodeMember(const json::Scalar& key) {
  if (entries_.empty()) reserveFor(entries_, text().file().size());
  TextRef k = text().keep(key.text);
  if (ordered_ && !entries_.empty() && !(view(entries_.back().id) < key.text)) ordered_ = false;
  entries_.push_back({.id = k});
  return {this, &DecodeOps::connection};
}

void ConnectionMap::settle() {
  if (ordered_) return;
  auto end =
      settleRange(entries_.begin(), entries_.end(), [&](const Entry& e) { return view(e.id); });
  entries_.erase(end, entries_.end());
  ordered_ = true;
}

std::vector<ConnectionMap::Entry>::const_iterator ConnectionMap::lowerBound(
    std::string_view id) const {
  return std::lower_bound(entries_.begin(), entries_.end(), id,
                          [&](const Entry& e, std::string_view k) { return view(e.id) < k; });
}

const ConnectionMap::Entry* ConnectionMap::position(std::string_view id) const {
  auto it = lowerBound(id);
  return it != entries_.end() && view(it->id) == id ? &*it : nullptr;
}

std::optional<Connection> ConnectionMap::find(std::string_view id) const {
  const Entry* e = position(id);
  if (e == nullptr) return std::nullopt;
  return Connection{std::string(view(e->environment)), std::string(view(e->storage))};
}

void ConnectionMap::set(std::string_view id, const Connection& c) {
  auto at = lowerBound(id) - entries_.begin();
  auto it = entries_.begin() + at;
  if (it == entries_.end() || view(it->id) != id) {
    TextRef key = text().keep(id);
    it = entries_.insert(it, Entry{.id = key});
  }
  it->environment = text().keep(c.environment);
  it->storage = text().keep(c.storage);
  check(*it);
}

bool ConnectionMap::valid() const {
  return std::ranges::all_of(entries_, [](const Entry& e) { return e.valid; });
}

ConnectionMap::Iterator ConnectionMap::begin() const {
  return {this, 0};
}
ConnectionMap::Iterator ConnectionMap::end() const {
  return {this, entries_.size()};
}

void ConnectionMap::encode(json::Writer& w) const {
  w.beginObject();
  for (const auto& e : entries_) {
    w.key(view(e.id));
    w.beginObject();
    w.key("environment");
    w.string(view(e.environment));
    w.key("storage");
    w.string(view(e.storage));
    w.endObject();
  }
  w.endObject();
}

bool ConnectionMap::operator==(const ConnectionMap& other) const {
  return std::ranges::equal(entries_, other.entries_, [&](const Entry& a, const Entry& b) {
    return view(a.id) == other.view(b.id) && view(a.environment) == other.view(b.environment) &&
           view(a.storage) == other.view(b.storage);
  });
}

}  // namespace corvendale::state
