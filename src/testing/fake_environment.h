#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/environment.h"

namespace corvendale::testkit {

// A process environment whose variables, home and working directory a test sets. An empty home
// is the unset one (an error, as on the real platform). It records which variables were read and
// how often the working directory was asked for.
class FakeEnvironment final : public platform::Environment {
 public:
  std::optional<std::string> variable(std::string_view name) override {
    asked.emplace_back(name);
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  }
  Result<std::string> home() override {
    if (homeDir.empty())
      return corvendale::fail(Error::system(ErrorKind::notFound, "home: not set"));
    return homeDir;
  }
  Result<std::string> workingDirectory() override {
    ++cwdCalls;
    return cwd;
  }

  std::map<std::string, std::string, std::less<>> variables;
  std::string homeDir;
  Result<std::string> cwd{std::string("/work/project")};  // or an error to return
  std::vector<std::string> asked;
  int cwdCalls = 0;
};

}  // namespace corvendale::testkit
