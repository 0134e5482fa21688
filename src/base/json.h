#pragma once

// JSON as the program reads and writes it.
//
// Records describe their members with a static jsonFields() that returns a tuple of
// json::Field, in declaration order. Supported member types: std::string, std::int64_t, bool,
// std::map<std::string, V> (keys in byte order, as std::less and std::less<> order them),
// std::optional<V> (written as null when empty; a null read makes it empty), closed sets
// (base/closed_set.h: written as their word, read from one of their words, any other text being
// a value of the wrong type), and records.
//
// Decoding: the text is one JSON value (RFC 8259) with nothing but JSON white space around it;
// a byte-order mark, a NUL byte or any other text after the value is an error, as is nesting
// deeper than 10000 levels. Inside strings each byte that does not start a valid UTF-8 sequence,
// and each \u escape of a surrogate that is not half of a pair, is read as U+FFFD. Unknown keys
// are ignored and their values skipped: checked for form only, their numbers never converted. A
// key matches a field exactly, or else by simple case folding (the first such field in order;
// see keyFoldsTo); members are applied in document order, so a repeated member keeps its last
// value; null leaves a field unchanged except an optional, which becomes empty; an object read
// into an existing map or record adds to it, while a repeated map key starts its element over.
// A value of the wrong JSON type, a number that is not an integer or lies outside the 64-bit
// range for an integer field, and an empty text are errors. A malformed text is reported as
// such even when a value of the wrong type comes before the fault.
//
// Encoding: fields in declaration order, map entries sorted by key in byte order; strings with
// quotation mark, backslash and control characters escaped, U+2028 and U+2029 as \u2028 and
// \u2029, invalid UTF-8 as \ufffd, and (Escaping::html) "<", ">", "&" as \u003c, \u003e, \u0026.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/closed_set.h"
#include "base/error.h"

namespace corvendale::json {

enum class Omit { never, empty };

template <class T, class M>
struct Field {
  std::string_view name;
  M T::*member;
  Omit when = Omit::never;
};
template <class T, class M>
Field(std::string_view, M T::*, Omit = Omit::never) -> Field<T, M>;

template <class T>
concept Record = requires {
  T::jsonFields();
};

// ---- decoding -------------------------------------------------------------------------------

// One value as the reader meets it; also a member's key (a string).
struct Scalar {
  enum class Kind { null, boolean, number, string };
  Scalar(Kind k) : type(k) {}  // NOLINT: implicit on purpose
  Kind type;
  bool boolean = false;
  bool integral = false;  // number: written without fraction and exponent
  bool stable = false;    // string: text lies within the decoded document itself
  std::string_view text;  // number: the literal as written; string: the decoded characters
};

struct Ops;
// Where the next value goes; a slot without type skips the value.
struct Slot {
  void* target = nullptr;
  const Ops* type = nullptr;
};
struct Ops {
  bool (*value)(void* target, const Scalar& v);  // false: wrong type
  bool (*object)(void* target);                  // false: not an object type
  Slot (*member)(void* target, const Scalar& key);
  void (*end)(void* target) = nullptr;  // when set: called as the object closes
  // What the slot takes besides null, as a decoding error names it ("a string").
  std::string_view expected = "a value of another type";
};

// True when key names the field without regard to case: ASCII letters in either case, and
// also U+017F for "s" and U+212A for "k", the only other characters whose simple case folding
// reaches an ASCII letter. fieldName is ASCII.
bool keyFoldsTo(std::string_view key, std::string_view fieldName);

// The integer a number literal denotes, when it is written without fraction or exponent and
// lies within the 64-bit range.
std::optional<std::int64_t> integerOf(const Scalar& v);

template <class T>
const Ops* opsFor();

namespace detail {

template <class T>
struct Traits;

template <>
struct Traits<std::string> {
  static bool value(void* t, const Scalar& v) {
    if (v.type == Scalar::Kind::null) return true;
    if (v.type != Scalar::Kind::string) return false;
    static_cast<std::string*>(t)->assign(v.text);
    return true;
  }
  static constexpr bool isObject = false;
  static constexpr std::string_view expected = "a string";
};

template <>
struct Traits<std::int64_t> {
  static bool value(void* t, const Scalar& v) {
    if (v.type == Scalar::Kind::null) return true;
    auto n = integerOf(v);
    if (!n) return false;
    *static_cast<std::int64_t*>(t) = *n;
    return true;
  }
  static constexpr bool isObject = false;
  static constexpr std::string_view expected = "an integer of at most 64 bits";
};

template <>
struct Traits<bool> {
  static bool value(void* t, const Scalar& v) {
    if (v.type == Scalar::Kind::null) return true;
    if (v.type != Scalar::Kind::boolean) return false;
    *static_cast<bool*>(t) = v.boolean;
    return true;
  }
  static constexpr bool isObject = false;
  static constexpr std::string_view expected = "true or false";
};

template <ClosedSet E>
struct Traits<E> {
  static bool value(void* t, const Scalar& v) {
    if (v.type == Scalar::Kind::null) return true;
    if (v.type != Scalar::Kind::string) return false;
    auto named = valueNamed<E>(v.text);
    if (!named) return false;
    *static_cast<E*>(t) = *named;
    return true;
  }
  static constexpr bool isObject = false;
  static constexpr std::string_view expected = "one of the words of its set";
};

template <class V, class Compare>
struct Traits<std::map<std::string, V, Compare>> {
  using Map = std::map<std::string, V, Compare>;
  static bool value(void*, const Scalar& v) { return v.type == Scalar::Kind::null; }
  static constexpr bool isObject = true;
  static constexpr std::string_view expected = "an object";
  static bool object(void*) { return true; }
  static Slot member(void* t, const Scalar& key) {
    auto& m = *static_cast<Map*>(t);
    auto [it, fresh] = m.try_emplace(std::string(key.text));
    if (!fresh) it->second = V{};  // a repeated key starts over, as a fresh element
    return {&it->second, opsFor<V>()};
  }
};

template <class V>
struct Traits<std::optional<V>> {
  static bool value(void* t, const Scalar& v) {
    auto& o = *static_cast<std::optional<V>*>(t);
    if (v.type == Scalar::Kind::null) {
      o.reset();
      return true;
    }
    if (!o) o.emplace();
    return opsFor<V>()->value(&*o, v);
  }
  static constexpr bool isObject = true;
  static constexpr std::string_view expected = Traits<V>::expected;
  static bool object(void* t) {
    auto& o = *static_cast<std::optional<V>*>(t);
    if (!o) o.emplace();
    return opsFor<V>()->object(&*o);
  }
  static Slot member(void* t, const Scalar& key) {
    auto& o = *static_cast<std::optional<V>*>(t);
    return opsFor<V>()->member(&*o, key);
  }
  static void end(void* t) {
    auto& o = *static_cast<std::optional<V>*>(t);
    if (const Ops* inner = opsFor<V>(); inner->end != nullptr) inner->end(&*o);
  }
};

template <Record T>
struct Traits<T> {
  static bool value(void*, const Scalar& v) { return v.type == Scalar::Kind::null; }
  static constexpr bool isObject = true;
  static constexpr std::string_view expected = "an object";
  static bool object(void*) { return true; }
  static Slot member(void* t, const Scalar& k) {
    auto& r = *static_cast<T*>(t);
    std::string_view key = k.text;
    Slot found;
    std::apply(
        [&](const auto&... f) {
          // An exact match wins; otherwise the first field equal without regard to case.
          ((found.type == nullptr && f.name == key ? void(found = slotOf(r, f)) : void()), ...);
          ((found.type == nullptr && keyFoldsTo(key, f.name) ? void(found = slotOf(r, f)) : void()),
           ...);
        },
        T::jsonFields());
    return found;
  }
  template <class F>
  static Slot slotOf(T& r, const F& f) {
    using M = std::remove_cvref_t<decltype(r.*(f.member))>;
    return {&(r.*(f.member)), opsFor<M>()};
  }
};

template <class T>
bool noObject(void*) {
  return false;
}
inline Slot noMember(void*, const Scalar&) {
  return {};
}

}  // namespace detail

template <class T>
const Ops* opsFor() {
  using Tr = detail::Traits<T>;
  if constexpr (Tr::isObject) {
    if constexpr (requires { &Tr::end; }) {
      static constexpr Ops o{&Tr::value, &Tr::object, &Tr::member, &Tr::end, Tr::expected};
      return &o;
    } else {
      static constexpr Ops o{&Tr::value, &Tr::object, &Tr::member, nullptr, Tr::expected};
      return &o;
    }
  } else {
    static constexpr Ops o{&Tr::value, &detail::noObject<T>, &detail::noMember, nullptr,
                           Tr::expected};
    return &o;
  }
}

// Decodes one JSON text into the root slot. A failure's text is "json: malformed text" or
// "json: value of the wrong type".
Result<void> decodeInto(std::string_view text, Slot root);
// The same for a text that source names ("config.json"): a failure's text names it, the byte
// offset (from 0) of the fault and what was expected there, as in "config.json: malformed text
// at byte offset 812: expected ',' or '}'" or "config.json: value of the wrong type at byte
// offset 90: expected a string". No byte of the text is quoted: it may hold a secret.
Result<void> decodeInto(std::string_view text, Slot root, std::string_view source);

template <class T>
Result<void> decode(std::string_view text, T& out) {
  return decodeInto(text, {&out, opsFor<T>()});
}
template <class T>
Result<void> decode(std::string_view text, T& out, std::string_view source) {
  return decodeInto(text, {&out, opsFor<T>()}, source);
}

// ---- encoding -------------------------------------------------------------------------------

enum class Escaping { html, plain };
enum class Layout { compact, indented };

class Writer {
 public:
  Writer(std::string& out, Layout l, Escaping e) : out_(out), layout_(l), escaping_(e) {}
  void string(std::string_view s);
  void integer(std::int64_t v);
  void boolean(bool v) { out_ += v ? "true" : "false"; }
  void null() { out_ += "null"; }
  void beginObject();
  void key(std::string_view k);
  void endObject();

  // From now on, as a member begins and the text written holds piece bytes or more, hands that
  // text to spill and empties it: a large document is then never held whole. What is left at
  // the end is the caller's to hand on.
  void spillEvery(std::size_t piece, std::function<void(std::string_view)> spill) {
    piece_ = piece;
    spill_ = std::move(spill);
  }

 private:
  void newline();
  std::string& out_;
  Layout layout_;
  Escaping escaping_;
  int depth_ = 0;
  std::string members_;  // one flag per open object: 'n' no member yet, 'y' some
  std::size_t piece_ = 0;
  std::function<void(std::string_view)> spill_;
};

// Appends s as a JSON string with the given escaping.
void appendString(std::string& out, std::string_view s, Escaping e);

inline void encodeValue(Writer& w, const std::string& v) {
  w.string(v);
}
inline void encodeValue(Writer& w, std::int64_t v) {
  w.integer(v);
}
inline void encodeValue(Writer& w, bool v) {
  w.boolean(v);
}
template <ClosedSet E>
void encodeValue(Writer& w, E v) {
  w.string(wordOf(v));
}
template <class V>
void encodeValue(Writer& w, const std::optional<V>& v);
template <class V, class Compare>
void encodeValue(Writer& w, const std::map<std::string, V, Compare>& m);
template <Record T>
void encodeValue(Writer& w, const T& r);

template <class V>
void encodeValue(Writer& w, const std::optional<V>& v) {
  if (v) {
    encodeValue(w, *v);
  } else {
    w.null();
  }
}

template <class V, class Compare>
void encodeValue(Writer& w, const std::map<std::string, V, Compare>& m) {
  w.beginObject();
  for (const auto& [k, v] : m) {  // std::less orders keys by byte
    w.key(k);
    encodeValue(w, v);
  }
  w.endObject();
}

template <Record T>
void encodeValue(Writer& w, const T& r) {
  w.beginObject();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& v = r.*(f.member);
              using M = std::remove_cvref_t<decltype(v)>;
              if (f.when == Omit::empty && v == M{}) return;
              w.key(f.name);
              encodeValue(w, v);
            }(),
            ...);
      },
      T::jsonFields());
  w.endObject();
}

template <class T>
std::string encode(const T& v, Layout l = Layout::compact, Escaping e = Escaping::html) {
  std::string out;
  Writer w(out, l, e);
  encodeValue(w, v);
  return out;
}

}  // namespace corvendale::json
