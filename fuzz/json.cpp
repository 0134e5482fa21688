// The JSON Reader on any bytes: a value or an error, never a crash or a hang. A text it accepts
// reads back as the same value once written, and the writer's output is read as such: strings
// come out as valid UTF-8 whatever the input held, so writing them again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"

namespace {

using namespace corvendale;

struct Leaf {
  std::string text;
  std::int64_t number = 0;
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"text", &Leaf::text}, json::Field{"number", &Leaf::number}};
  }
  bool operator==(const Leaf&) const = default;
};

// One field of every kind the records use, names with an "s" and a "k" for the folding rules.
struct Shape {
  std::string storage;
  std::int64_t key = 0;
  bool flag = false;
  std::map<std::string, Leaf> items;
  std::optional<std::map<std::string, std::string>> maybe;
  std::optional<std::string> note;
  Leaf nested;
  static constexpr auto jsonFields() {
    return std::tuple{json::Field{"storage", &Shape::storage}, json::Field{"key", &Shape::key},
                      json::Field{"flag", &Shape::flag},       json::Field{"items", &Shape::items},
                      json::Field{"maybe", &Shape::maybe},     json::Field{"note", &Shape::note},
                      json::Field{"nested", &Shape::nested}};
  }
  bool operator==(const Shape&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Shape first;
  if (!json::decode(text, first)) return 0;
  for (auto l : {json::Layout::compact, json::Layout::indented}) {
    for (auto e : {json::Escaping::html, json::Escaping::plain}) {
      const std::string written = json::encode(first, l, e);
      Shape second;
      if (!json::decode(written, second)) std::abort();
      // Invalid UTF-8 was replaced on reading, so the written text is read as it was written.
      if (!(second == first)) std::abort();
    }
  }
  return 0;
}
