#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/random.h"

namespace corvendale::testkit {

// A deterministic random source: the same seed gives the same bytes, and no two fills of one
// source repeat each other (a splitmix64 stream). It counts the fills it served.
class FakeRandom final : public platform::Random {
 public:
  explicit FakeRandom(std::uint64_t seed = 1) : state_(seed) {}

  void fill(std::span<std::byte> out) override {
    ++fills;
    std::size_t i = 0;
    while (i < out.size()) {
      std::uint64_t v = next();
      for (int b = 0; b < 8 && i < out.size(); ++b, ++i) {
        out[i] = std::byte(static_cast<unsigned char>(v >> (8 * b)));
      }
    }
  }

  int fills = 0;

 private:
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::uint64_t state_;
};

}  // namespace corvendale::testkit
