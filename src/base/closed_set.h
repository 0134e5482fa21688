#pragma once

// Closed sets: the status words, the storages, the record kinds and the service's words, each
// an enum class with one table. The table is a function rowOf(value) beside the enum (found by
// argument-dependent lookup) whose switch gives every value its row: the word on the wire, never
// empty, and whatever follows from the value. A value without its row does not build (-Wswitch,
// an error in the project's builds), and so does every other switch over the enum that forgot it.
// The enumerators count up from zero, and rowOf of the number past the last one gives the empty
// row, where a walk over every value ends.

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace corvendale {

template <class E>
concept ClosedSet = std::is_enum_v<E> && requires(E v) {
  { rowOf(v).word } -> std::convertible_to<std::string_view>;
};

// The word of a value, as written on the wire and in files.
template <ClosedSet E>
constexpr std::string_view wordOf(E value) {
  return rowOf(value).word;
}

namespace closedset {

template <ClosedSet E>
constexpr std::size_t sizeOf() {
  std::size_t n = 0;
  while (!wordOf(static_cast<E>(n)).empty()) ++n;
  return n;
}

template <ClosedSet E>
constexpr auto valuesOf() {
  std::array<E, sizeOf<E>()> values{};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<E>(i);
  return values;
}

// Whether no two values share a word.
template <ClosedSet E>
constexpr bool wordsDistinct() {
  constexpr auto values = valuesOf<E>();
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (std::size_t j = i + 1; j < values.size(); ++j) {
      if (wordOf(values[i]) == wordOf(values[j])) return false;
    }
  }
  return true;
}

}  // namespace closedset

// Every value of the set, in the order of its enumerators.
template <ClosedSet E>
inline constexpr auto everyValue = closedset::valuesOf<E>();

// The value whose word is exactly this text (bytes compared, letter case included); nullopt for
// any other text.
template <ClosedSet E>
constexpr std::optional<E> valueNamed(std::string_view word) {
  for (E v : everyValue<E>) {
    if (wordOf(v) == word) return v;
  }
  return std::nullopt;
}

}  // namespace corvendale
