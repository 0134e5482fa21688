// The command line: any arguments give a decision, never a crash, and a valid invocation has
// the shape every later step relies on. Arguments are the input split at NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/identifier.h"
#include "front/command_line.h"
#include "testing/fake_environment.h"

namespace {

using namespace corvendale;

bool builtin(const std::string& s) {
  return s == "file" || s == "keyring";
}

// Nothing but the one flag that stands alone.
bool alone(const workflow::Options& o) {
  return o.host.empty() && o.project.empty() && !o.resume && !o.replace && !o.disconnect &&
         o.storage.empty() && o.use.empty() && !o.token && o.forget.empty();
}

void checkValid(const workflow::Options& o) {
  if (!o.setDefaultStorage.empty()) {
    if (!builtin(o.setDefaultStorage) || !alone(o) || o.version) std::abort();
    return;
  }
  if (o.version) {
    if (!alone(o)) std::abort();
    return;
  }
  int actions =
      !o.storage.empty() + o.resume + !o.use.empty() + o.disconnect + o.token + !o.forget.empty();
  if (actions > 1) std::abort();
  if (!o.forget.empty() && !validId(o.forget)) std::abort();
  if (o.project.empty() || o.project.size() > 1024) std::abort();
  if (!o.storage.empty() && o.storage != "default" && !builtin(o.storage)) std::abort();
  if (!o.use.empty() && !validId(o.use)) std::abort();
  if (o.replace && o.storage.empty() && o.use.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) args.push_back(current);

  testkit::FakeEnvironment env;
  env.cwd = std::string("/home/user/project");
  front::Parsed p = front::parse(args, env);
  if (p.valid) checkValid(p.opts);
  // An invalid command line always says why, for the trace.
  if (!p.valid && p.reason.empty()) std::abort();
  return 0;
}
