#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/trace.h"

namespace corvendale::testkit {

// A trace that keeps its lines in memory, as given (no time, no process id).
class FakeTrace final : public platform::Trace {
 public:
  bool enabled() const override { return true; }
  void line(std::string_view text) override { lines.emplace_back(text); }

  // Every line joined by line feeds, for matching.
  std::string text() const {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }

  std::vector<std::string> lines;
};

}  // namespace corvendale::testkit
