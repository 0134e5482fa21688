#pragma once

// JSON as the program reads and writes it.
//
// Records describe their members with a static jsonFields() that returns a tuple of
// json::field, in declaration order. Supported member types: std::string, std::int64_t, bool,
// std::map<std::string, V>, std::optional<V> (written as null when empty; a null read makes it
// empty), and records.
//
// Decoding: unknown keys are ignored; a key matches a field exactly, or else without regard to
// ASCII letter case (the first such field in order); members are applied in document order, so
// a repeated member keeps its last value; null leaves a field unchanged except an optional,
// which becomes empty; an object read into an existing map or record adds to it. A value of the
// wrong JSON type, a number that is not an integer or lies outside the 64-bit range for an
// integer field, an empty text and text after the value are errors.
//
// Encoding: fields in declaration order, map entries sorted by key in byte order; strings with
// quotation mark, backslash and control characters escaped, U+2028 and U+2029 as \u2028 and
// \u2029, invalid UTF-8 as \ufffd, and (escaping::html) "<", ">", "&" as \u003c, \u003e, \u0026.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/error.h"

namespace corvendale::json {

enum class omit { never, empty };

template <class T, class M>
struct field {
  std::string_view name;
  M T::*member;
  omit when = omit::never;
};
template <class T, class M>
field(std::string_view, M T::*, omit = omit::never) -> field<T, M>;

template <class T>
concept record = requires {
  T::jsonFields();
};

// ---- decoding -------------------------------------------------------------------------------

struct scalar {
  enum class kind { null, boolean, integer, unsigned_integer, floating, string };
  scalar(kind k) : type(k) {}  // NOLINT: implicit on purpose
  kind type;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  std::string_view text;
};

struct ops;
// Where the next value goes; a slot without type skips the value.
struct slot {
  void* target = nullptr;
  const ops* type = nullptr;
};
struct ops {
  bool (*value)(void* target, const scalar& v);  // false: wrong type
  bool (*object)(void* target);                  // false: not an object type
  slot (*member)(void* target, std::string_view key);
};

bool equalFoldASCII(std::string_view a, std::string_view b);

template <class T>
const ops* opsFor();

namespace detail {

template <class T>
struct traits;

template <>
struct traits<std::string> {
  static bool value(void* t, const scalar& v) {
    if (v.type == scalar::kind::null) return true;
    if (v.type != scalar::kind::string) return false;
    static_cast<std::string*>(t)->assign(v.text);
    return true;
  }
  static constexpr bool isObject = false;
};

template <>
struct traits<std::int64_t> {
  static bool value(void* t, const scalar& v) {
    auto* out = static_cast<std::int64_t*>(t);
    switch (v.type) {
      case scalar::kind::null:
        return true;
      case scalar::kind::integer:
        *out = v.integer;
        return true;
      case scalar::kind::unsigned_integer:
        if (v.unsigned_integer > static_cast<std::uint64_t>(INT64_MAX)) return false;
        *out = static_cast<std::int64_t>(v.unsigned_integer);
        return true;
      default:
        return false;
    }
  }
  static constexpr bool isObject = false;
};

template <>
struct traits<bool> {
  static bool value(void* t, const scalar& v) {
    if (v.type == scalar::kind::null) return true;
    if (v.type != scalar::kind::boolean) return false;
    *static_cast<bool*>(t) = v.boolean;
    return true;
  }
  static constexpr bool isObject = false;
};

template <class V>
struct traits<std::map<std::string, V>> {
  using map = std::map<std::string, V>;
  static bool value(void*, const scalar& v) { return v.type == scalar::kind::null; }
  static constexpr bool isObject = true;
  static bool object(void*) { return true; }
  static slot member(void* t, std::string_view key) {
    auto& m = *static_cast<map*>(t);
    auto [it, fresh] = m.try_emplace(std::string(key));
    if (!fresh) it->second = V{};  // a repeated key starts over, as a fresh element
    return {&it->second, opsFor<V>()};
  }
};

template <class V>
struct traits<std::optional<V>> {
  static bool value(void* t, const scalar& v) {
    auto& o = *static_cast<std::optional<V>*>(t);
    if (v.type == scalar::kind::null) {
      o.reset();
      return true;
    }
    if (!o) o.emplace();
    return opsFor<V>()->value(&*o, v);
  }
  static constexpr bool isObject = true;
  static bool object(void* t) {
    auto& o = *static_cast<std::optional<V>*>(t);
    if (!o) o.emplace();
    return opsFor<V>()->object(&*o);
  }
  static slot member(void* t, std::string_view key) {
    auto& o = *static_cast<std::optional<V>*>(t);
    return opsFor<V>()->member(&*o, key);
  }
};

template <record T>
struct traits<T> {
  static bool value(void*, const scalar& v) { return v.type == scalar::kind::null; }
  static constexpr bool isObject = true;
  static bool object(void*) { return true; }
  static slot member(void* t, std::string_view key) {
    auto& r = *static_cast<T*>(t);
    slot found;
    std::apply(
        [&](const auto&... f) {
          // An exact match wins; otherwise the first field equal without regard to case.
          ((found.type == nullptr && f.name == key ? void(found = slotOf(r, f)) : void()), ...);
          ((found.type == nullptr && equalFoldASCII(f.name, key) ? void(found = slotOf(r, f))
                                                                 : void()),
           ...);
        },
        T::jsonFields());
    return found;
  }
  template <class F>
  static slot slotOf(T& r, const F& f) {
    using M = std::remove_cvref_t<decltype(r.*(f.member))>;
    return {&(r.*(f.member)), opsFor<M>()};
  }
};

template <class T>
bool noObject(void*) {
  return false;
}
inline slot noMember(void*, std::string_view) {
  return {};
}

}  // namespace detail

template <class T>
const ops* opsFor() {
  using tr = detail::traits<T>;
  if constexpr (tr::isObject) {
    static constexpr ops o{&tr::value, &tr::object, &tr::member};
    return &o;
  } else {
    static constexpr ops o{&tr::value, &detail::noObject<T>, &detail::noMember};
    return &o;
  }
}

// Decodes one JSON text into the root slot.
result<void> decodeInto(std::string_view text, slot root);

template <class T>
result<void> decode(std::string_view text, T& out) {
  return decodeInto(text, {&out, opsFor<T>()});
}

// ---- encoding -------------------------------------------------------------------------------

enum class escaping { html, plain };
enum class layout { compact, indented };

class writer {
 public:
  writer(std::string& out, layout l, escaping e) : out_(out), layout_(l), escaping_(e) {}
  void string(std::string_view s);
  void integer(std::int64_t v);
  void boolean(bool v) { out_ += v ? "true" : "false"; }
  void null() { out_ += "null"; }
  void beginObject();
  void key(std::string_view k);
  void endObject();

 private:
  void newline();
  std::string& out_;
  layout layout_;
  escaping escaping_;
  int depth_ = 0;
  std::string members_;  // one flag per open object: 'n' no member yet, 'y' some
};

// Appends s as a JSON string with the given escaping.
void appendString(std::string& out, std::string_view s, escaping e);

inline void encodeValue(writer& w, const std::string& v) {
  w.string(v);
}
inline void encodeValue(writer& w, std::int64_t v) {
  w.integer(v);
}
inline void encodeValue(writer& w, bool v) {
  w.boolean(v);
}
template <class V>
void encodeValue(writer& w, const std::optional<V>& v);
template <class V>
void encodeValue(writer& w, const std::map<std::string, V>& m);
template <record T>
void encodeValue(writer& w, const T& r);

template <class V>
void encodeValue(writer& w, const std::optional<V>& v) {
  if (v) {
    encodeValue(w, *v);
  } else {
    w.null();
  }
}

template <class V>
void encodeValue(writer& w, const std::map<std::string, V>& m) {
  w.beginObject();
  for (const auto& [k, v] : m) {  // std::map orders keys by byte
    w.key(k);
    encodeValue(w, v);
  }
  w.endObject();
}

template <record T>
void encodeValue(writer& w, const T& r) {
  w.beginObject();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& v = r.*(f.member);
              using M = std::remove_cvref_t<decltype(v)>;
              if (f.when == omit::empty && v == M{}) return;
              w.key(f.name);
              encodeValue(w, v);
            }(),
            ...);
      },
      T::jsonFields());
  w.endObject();
}

template <class T>
std::string encode(const T& v, layout l = layout::compact, escaping e = escaping::html) {
  std::string out;
  writer w(out, l, e);
  encodeValue(w, v);
  return out;
}

}  // namespace corvendale::json
