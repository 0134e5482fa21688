#include "state/config_maps.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/identifier.h"

namespace corvendale::state {

bool validEnvironment(std::string_view name) {
  return name == "test" || name == "prod" || name == "internal-test";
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

  static constexpr json::Ops project{&projectValue, &projectObject, &projectMember, &projectEnd,
                                     "an object"};
  static constexpr json::Ops id{&idValue, &noObject, &noMember, nullptr, "a string"};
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

std::optional<std::string> ProjectMap::find(std::string_view project,
                                            std::string_view environment) const {
  const Entry* e = position(project);
  if (e == nullptr) return std::nullopt;
  if (e->materialized >= 0) {
    const Value& m = materialized_[static_cast<std::size_t>(e->materialized)];
    if (!m) return std::nullopt;
    auto it = m->find(environment);
    if (it == m->end()) return std::nullopt;
    return it->second;
  }
  // Read where the file holds it: a project has a few environments at most, settled to one
  // reference each.
  if (e->null) return std::nullopt;
  for (std::uint32_t i = e->first; i < e->first + e->count; ++i) {
    if (view(references_[i].environment) == environment) {
      return std::string(view(references_[i].id));
    }
  }
  return std::nullopt;
}

std::optional<ProjectMap::Value> ProjectMap::find(std::string_view project) const {
  const Entry* e = position(project);
  if (e == nullptr) return std::nullopt;
  return materialize(*e);
}

ProjectMap::Value& ProjectMap::entryOf(std::string_view project) {
  auto it = lowerBound(project);
  if (it == entries_.end() || view(it->key) != project) {
    TextRef key = text().keep(project);
    it = entries_.insert(it, Entry{.key = key, .null = true});
  }
  return const_cast<Value&>(materialize(*it));
}

void ProjectMap::set(std::string_view project, std::string_view environment, std::string_view id) {
  Value& m = entryOf(project);
  if (!m) m.emplace();
  m->insert_or_assign(std::string(environment), std::string(id));
}

void ProjectMap::set(std::string_view project, Value entry) {
  entryOf(project) = std::move(entry);
}

void ProjectMap::erase(std::string_view project, std::string_view environment) {
  const Entry* e = position(project);
  if (e == nullptr) return;
  Value& m = const_cast<Value&>(materialize(*e));
  if (!m) return;
  if (auto it = m->find(environment); it != m->end()) m->erase(it);
}

std::size_t ProjectMap::eraseConnection(std::string_view environment, std::string_view id) {
  std::size_t erased = 0;
  for (const Entry& e : entries_) {
    bool names = false;
    if (e.materialized >= 0) {
      const Value& m = materialized_[static_cast<std::size_t>(e.materialized)];
      auto it = m ? m->find(environment) : EnvironmentMap<std::string>::const_iterator{};
      names = m && it != m->end() && it->second == id;
    } else if (!e.null) {
      for (std::uint32_t i = e.first; i < e.first + e.count; ++i) {
        names = names ||
                (view(references_[i].environment) == environment && view(references_[i].id) == id);
      }
    }
    if (!names) continue;
    Value& m = const_cast<Value&>(materialize(e));
    m->erase(m->find(environment));
    ++erased;
  }
  return erased;
}

void ProjectMap::ensure(std::string_view project) {
  const Entry* e = position(project);
  // An entry that is no null one stays as the file holds it.
  if (e != nullptr && e->materialized < 0 && !e->null) return;
  Value& m = entryOf(project);
  if (!m) m.emplace();
}

namespace {

// The first eight bytes of a text as one number, padded with zeros: numbers in order are texts
// in byte order, and equal numbers leave the order to the rest of the texts.
std::uint64_t prefixOf(std::string_view s) {
  std::uint64_t w = 0;
  if (!s.empty()) std::memcpy(&w, s.data(), std::min<std::size_t>(s.size(), 8));
  if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
  return w;
}

// Up to this many connections, each reference is looked up in a table; their ids (some 50 bytes
// apart in the file) then stay within a cache of 256 KiB.
constexpr std::size_t fewConnections = 4096;

// A reference to resolve: its id's prefix, and where it stands in references_.
struct Probe {
  std::uint64_t prefix;
  std::uint32_t reference;
};

// Sorts by prefix, a byte at a time from the lowest (stable, so references of one id keep
// their order in the file); a byte that all prefixes share costs one counting pass.
void sortByPrefix(std::vector<Probe>& probes) {
  std::vector<Probe> other(probes.size());
  for (int shift = 0; shift < 64; shift += 8) {
    std::size_t count[257] = {};
    for (const Probe& p : probes) ++count[((p.prefix >> shift) & 0xff) + 1];
    if (std::ranges::any_of(count, [&](std::size_t n) { return n == probes.size(); })) continue;
    for (int b = 0; b < 256; ++b) count[b + 1] += count[b];
    for (const Probe& p : probes) other[count[(p.prefix >> shift) & 0xff]++] = p;
    probes.swap(other);
  }
}

}  // namespace

bool ProjectMap::referencesResolve(const ConnectionMap& connections) const {
  const auto& targets = connections.entries_;  // in strict key order
  // An id that names a connection is the very text of that connection's id, so the test of the
  // id made when the connection was read holds for it as well.
  auto resolvesTo = [&](const ConnectionMap::Entry& c, std::string_view environment) {
    return c.validId && connections.view(c.environment) == environment;
  };
  // Entries changed by the run (a few at most) are looked up one by one.
  std::size_t flat = 0;
  for (const auto& e : entries_) {
    if (e.materialized < 0) {
      flat += e.count;
      continue;
    }
    const Value& m = materialized_[static_cast<std::size_t>(e.materialized)];
    if (!m) continue;
    for (const auto& [environment, id] : *m) {
      const ConnectionMap::Entry* c = connections.position(id);
      if (environment.empty() || c == nullptr || !resolvesTo(*c, environment)) return false;
    }
  }
  std::vector<std::uint64_t> prefixes(targets.size());
  for (std::size_t j = 0; j < targets.size(); ++j) {
    prefixes[j] = prefixOf(connections.view(targets[j].id));
  }
  // The connection of that id and prefix, from the first connection of that prefix on: most
  // often that one, else found by halving the connections that share the prefix.
  auto named = [&](std::size_t from, std::uint64_t prefix,
                   std::string_view id) -> const ConnectionMap::Entry* {
    if (from == targets.size() || prefixes[from] != prefix) return nullptr;
    if (connections.view(targets[from].id) == id) return &targets[from];
    auto to =
        targets.begin() + (std::upper_bound(prefixes.begin() + static_cast<std::ptrdiff_t>(from),
                                            prefixes.end(), prefix) -
                           prefixes.begin());
    auto it = std::lower_bound(targets.begin() + static_cast<std::ptrdiff_t>(from) + 1, to, id,
                               [&](const ConnectionMap::Entry& c, std::string_view k) {
                                 return connections.view(c.id) < k;
                               });
    return it != to && connections.view(it->id) == id ? &*it : nullptr;
  };
  auto eachReference = [&](auto&& visit) {
    for (const auto& e : entries_) {
      if (e.materialized >= 0) continue;
      for (std::uint32_t i = e.first; i < e.first + e.count; ++i) {
        if (references_[i].environment.size == 0 || !visit(i)) return false;
      }
    }
    return true;
  };

  // A few connections: their ids stay in the cache, and each reference is looked up in a table
  // of their prefixes, in the order of the file.
  if (targets.size() <= fewConnections) {
    std::size_t size = 16;
    while (size < targets.size() * 2) size *= 2;
    const std::size_t mask = size - 1;
    auto slotOf = [&](std::uint64_t prefix) {
      return static_cast<std::size_t>((prefix * 0x9E3779B97F4A7C15ULL) >> 40) & mask;
    };
    std::vector<std::uint32_t> slots(size, 0);  // the first connection of a prefix + 1; 0: free
    for (std::size_t j = 0; j < targets.size(); ++j) {
      if (j > 0 && prefixes[j] == prefixes[j - 1]) continue;
      std::size_t at = slotOf(prefixes[j]);
      while (slots[at] != 0) at = (at + 1) & mask;
      slots[at] = static_cast<std::uint32_t>(j + 1);
    }
    return eachReference([&](std::uint32_t i) {
      const Reference& r = references_[i];
      const std::string_view id = view(r.id);
      const std::uint64_t prefix = prefixOf(id);
      for (std::size_t at = slotOf(prefix); slots[at] != 0; at = (at + 1) & mask) {
        if (prefixes[slots[at] - 1] != prefix) continue;
        const ConnectionMap::Entry* c = named(slots[at] - 1, prefix, id);
        return c != nullptr && resolvesTo(*c, view(r.environment));
      }
      return false;
    });
  }

  // Many: the references are sorted by id and walked beside the connections, which are in key
  // order, as the file holds them. A probe at a random place of a large file for every
  // reference would wait on memory at nearly every one.
  std::vector<Probe> probes;
  probes.reserve(flat);
  if (!eachReference([&](std::uint32_t i) {
        probes.push_back({prefixOf(view(references_[i].id)), i});
        return true;
      })) {
    return false;
  }
  sortByPrefix(probes);
  // The reference's own text lies at a random place: asked for some references ahead, so
  // that the waits overlap.
  constexpr std::size_t ahead = 16;
  std::size_t at = 0;
  for (std::size_t k = 0; k < probes.size(); ++k) {
    if (k + ahead < probes.size()) {
      __builtin_prefetch(view(references_[probes[k + ahead].reference].id).data());
    }
    if (k + 2 * ahead < probes.size())
      __builtin_prefetch(&references_[probes[k + 2 * ahead].reference]);
    const Probe& p = probes[k];
    while (at < targets.size() && prefixes[at] < p.prefix) ++at;
    const Reference& r = references_[p.reference];
    const ConnectionMap::Entry* c = named(at, p.prefix, view(r.id));
    if (c == nullptr || !resolvesTo(*c, view(r.environment))) return false;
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
  static bool environmentText(void* t, const json::Scalar& v) {
    if (v.type == json::Scalar::Kind::null) return true;
    if (v.type != json::Scalar::Kind::string) return false;
    auto& m = of(t);
    m.entries_.back().environment = m.text().keep(v.text);
    return true;
  }
  // Any text is read: one that names no storage makes the file invalid, not undecodable.
  static bool storageWord(void* t, const json::Scalar& v) {
    if (v.type == json::Scalar::Kind::null) return true;
    if (v.type != json::Scalar::Kind::string) return false;
    auto& e = of(t).entries_.back();
    auto named = valueNamed<Storage>(v.text);
    e.storageNamed = named.has_value();
    if (named) e.storage = *named;
    return true;
  }

  static constexpr json::Ops connection{&nullOnly, &anObject, &connectionMember, &connectionEnd,
                                        "an object"};
  static constexpr json::Ops environment{&environmentText, &noObject, &noMember, nullptr,
                                         "a string"};
  static constexpr json::Ops storage{&storageWord, &noObject, &noMember, nullptr, "a string"};
};

void ConnectionMap::check(Entry& e) const {
  e.validId = validId(view(e.id));
  e.valid = e.validId && validEnvironment(view(e.environment)) && e.storageNamed;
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
  return Connection{std::string(view(e->environment)), e->storage};
}

void ConnectionMap::set(std::string_view id, const Connection& c) {
  auto at = lowerBound(id) - entries_.begin();
  auto it = entries_.begin() + at;
  if (it == entries_.end() || view(it->id) != id) {
    TextRef key = text().keep(id);
    it = entries_.insert(it, Entry{.id = key});
  }
  it->environment = text().keep(c.environment);
  it->storage = c.storage;
  it->storageNamed = true;
  check(*it);
}

void ConnectionMap::erase(std::string_view id) {
  auto it = lowerBound(id);
  if (it != entries_.end() && view(it->id) == id) entries_.erase(it);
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
    json::encodeValue(w, e.storage);
    w.endObject();
  }
  w.endObject();
}

bool ConnectionMap::operator==(const ConnectionMap& other) const {
  return std::ranges::equal(entries_, other.entries_, [&](const Entry& a, const Entry& b) {
    return view(a.id) == other.view(b.id) && view(a.environment) == other.view(b.environment) &&
           a.storage == b.storage && a.storageNamed == b.storageNamed;
  });
}

// ---- attempts -------------------------------------------------------------------------------

// The maps as the generic JSON rules read them (base/json.h), but for an attempt's storage: any
// text is read, and one that names no storage makes the file invalid, not undecodable.
struct PendingMap::DecodeOps {
  using Environments = EnvironmentMap<Entry>;

  static bool projectValue(void* t, const json::Scalar& v) {
    if (v.type != json::Scalar::Kind::null) return false;
    static_cast<ProjectEntry<Entry>*>(t)->reset();
    return true;
  }
  static bool projectObject(void* t) {
    auto& p = *static_cast<ProjectEntry<Entry>*>(t);
    if (!p) p.emplace();
    return true;
  }
  static json::Slot projectMember(void* t, const json::Scalar& key) {
    auto& environments = **static_cast<ProjectEntry<Entry>*>(t);
    auto [it, fresh] = environments.try_emplace(std::string(key.text));
    // A repeated key starts its element over. An attempt names its storage, or fails the rules.
    it->second = Entry{.storageNamed = false};
    return {&it->second, &attempt};
  }
  static json::Slot attemptMember(void* t, const json::Scalar& key) {
    auto& e = *static_cast<Entry*>(t);
    constexpr std::string_view idName = "id", storageName = "storage", expiresName = "expires_at";
    if (key.text == idName) return {&e.attempt.id, json::opsFor<std::string>()};
    if (key.text == storageName) return {&e, &storage};
    if (key.text == expiresName) return {&e.attempt.expires, json::opsFor<std::int64_t>()};
    if (json::keyFoldsTo(key.text, idName)) return {&e.attempt.id, json::opsFor<std::string>()};
    if (json::keyFoldsTo(key.text, storageName)) return {&e, &storage};
    if (json::keyFoldsTo(key.text, expiresName)) {
      return {&e.attempt.expires, json::opsFor<std::int64_t>()};
    }
    return {};
  }
  static bool storageWord(void* t, const json::Scalar& v) {
    if (v.type == json::Scalar::Kind::null) return true;
    if (v.type != json::Scalar::Kind::string) return false;
    auto& e = *static_cast<Entry*>(t);
    auto named = valueNamed<Storage>(v.text);
    e.storageNamed = named.has_value();
    if (named) e.attempt.storage = *named;
    return true;
  }

  static constexpr json::Ops project{&projectValue, &projectObject, &projectMember, nullptr,
                                     "an object"};
  static constexpr json::Ops attempt{&nullOnly, &anObject, &attemptMember, nullptr, "an object"};
  static constexpr json::Ops storage{&storageWord, &noObject, &noMember, nullptr, "a string"};
};

json::Slot PendingMap::decodeMember(const json::Scalar& key) {
  auto [it, fresh] = entries_.try_emplace(std::string(key.text));
  if (!fresh) it->second.reset();  // a repeated key starts its element over
  return {&it->second, &DecodeOps::project};
}

std::optional<Pending> PendingMap::find(std::string_view project,
                                        std::string_view environment) const {
  auto p = entries_.find(project);
  if (p == entries_.end() || !p->second) return std::nullopt;
  auto e = p->second->find(environment);
  if (e == p->second->end()) return std::nullopt;
  return e->second.attempt;
}

std::optional<PendingMap::Value> PendingMap::find(std::string_view project) const {
  auto p = entries_.find(project);
  if (p == entries_.end()) return std::nullopt;
  if (!p->second) return Value{};
  Value entry{std::in_place};
  for (const auto& [environment, e] : *p->second) entry->emplace(environment, e.attempt);
  return entry;
}

void PendingMap::set(std::string_view project, std::string_view environment,
                     const Pending& attempt) {
  auto& p = entries_[std::string(project)];
  if (!p) p.emplace();
  p->insert_or_assign(std::string(environment), Entry{.attempt = attempt});
}

void PendingMap::set(std::string_view project, const Value& entry) {
  auto& p = entries_[std::string(project)];
  p.reset();
  if (!entry) return;
  p.emplace();
  for (const auto& [environment, attempt] : *entry) {
    p->emplace(environment, Entry{.attempt = attempt});
  }
}

void PendingMap::erase(std::string_view project, std::string_view environment) {
  auto p = entries_.find(project);
  if (p == entries_.end() || !p->second) return;
  if (auto e = p->second->find(environment); e != p->second->end()) p->second->erase(e);
}

void PendingMap::ensure(std::string_view project) {
  auto p = entries_.find(project);
  if (p == entries_.end()) p = entries_.emplace(std::string(project), std::nullopt).first;
  if (!p->second) p->second.emplace();
}

bool PendingMap::valid() const {
  for (const auto& [project, environments] : entries_) {
    if (!environments) continue;
    for (const auto& [environment, e] : *environments) {
      if (!validId(e.attempt.id) || !e.storageNamed || !validEnvironment(environment)) return false;
    }
  }
  return true;
}

void PendingMap::encode(json::Writer& w) const {
  w.beginObject();
  for (const auto& [project, environments] : entries_) {
    w.key(project);
    if (!environments) {
      w.null();
      continue;
    }
    w.beginObject();
    for (const auto& [environment, e] : *environments) {
      w.key(environment);
      json::encodeValue(w, e.attempt);
    }
    w.endObject();
  }
  w.endObject();
}

}  // namespace corvendale::state
