/*
 * Answers from the live process state on each call, with nothing cached. home() is built on
 * variable(), and workingDirectory() takes the path from current() before realpath resolves it. An
 * unset variable is an empty optional, while the other two report failure as an error.
 */
#include "platform/environment.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/posix/posix.h"
#include "platform/system.h"

namespace corvendale::platform {

namespace {

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> variable(std::string_view name) override {
    // getenv would read a name with "=" or NUL as a different, shorter one.
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) {
      return std::nullopt;
    }
    // A string_view need not end in NUL, so getenv is given a terminated copy.
    const char* v = ::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }

  Result<std::string> home() override {
    auto h = variable("HOME");
    if (!h || h->empty()) return fail(Error::system(ErrorKind::notFound, "home: HOME is not set"));
    return std::move(*h);
  }

  Result<std::string> workingDirectory() override {
    auto cwd = current();
    if (!cwd) return fail(cwd.error());
    // realpath resolves every link and also cleans the path.
    std::unique_ptr<char, decltype(&::free)> real(::realpath(cwd->c_str(), nullptr), &::free);
    if (!real) return fail(posix::errnoError("realpath " + *cwd, errno));
    return std::string(real.get());
  }

 private:
  static Result<std::string> current() {
    std::string buf(PATH_MAX, '\0');
    for (;;) {
      if (::getcwd(buf.data(), buf.size()) != nullptr) {
        // Cuts the buffer at the terminator getcwd wrote; otherwise the path would carry the
        // unused NULs behind it.
        buf.resize(std::char_traits<char>::length(buf.c_str()));
        return buf;
      }
      // Only ERANGE means the buffer was too small; any other error would repeat, so it ends the
      // loop.
      if (errno != ERANGE) return fail(posix::errnoError("getcwd", errno));
      buf.resize(buf.size() * 2);  // deeper than PATH_MAX is possible; keep growing
    }
  }
};

}  // namespace

std::unique_ptr<Environment> systemEnvironment() {
  return std::make_unique<PosixEnvironment>();
}

}  // namespace corvendale::platform
