#include "platform/posix/trusted_authorities.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/posix/posix.h"

namespace corvendale::platform::posix {

namespace {

Error authoritiesError(std::string_view what) {
  return Error::system(ErrorKind::other, "https: certificate authorities: " + std::string(what));
}

enum class Missing { fails, skipped };

// Appends the regular file that name (relative to dir) names. The type is checked before the
// file is opened, so that a FIFO is never opened at all, and on the opened descriptor again, in
// case one was swapped in meanwhile. With Missing::skipped (an entry of a directory of the list)
// a name that leads to no file (a dangling link) or to something other than a regular file
// holds no authority and adds nothing, as OpenSSL's lookup finds no certificate there.
Result<void> appendRegular(int dir, const char* name, std::string& out,
                           Missing missing = Missing::fails) {
  struct stat st {};
  if (::fstatat(dir, name, &st, 0) != 0) {
    if (missing == Missing::skipped && (errno == ENOENT || errno == ELOOP)) return {};
    return fail(authoritiesError(std::strerror(errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    if (missing == Missing::skipped) return {};
    return fail(authoritiesError("not a regular file"));
  }
  Descriptor fd(::openat(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return fail(authoritiesError(std::strerror(errno)));
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(authoritiesError("not a regular file"));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(authoritiesError(std::strerror(errno)));
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > authoritiesLimit) {
      return fail(authoritiesError("more than the limit"));
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  out += '\n';  // a last line without its line feed must not run into the next file's first
  return {};
}

// Eight lower-case hexadecimal digits, ".", a number: the names OpenSSL looks certificates up by.
bool certificateName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return std::all_of(name.begin(), name.begin() + 8, hex) &&
         std::all_of(name.begin() + 9, name.end(), digit);
}

// One directory of the list. One that does not exist, or is no directory (a file, a FIFO, a link
// to either or to nothing), holds no authority, as OpenSSL's directory lookup finds none there;
// one that cannot be read fails. O_DIRECTORY refuses a FIFO before it is opened, and O_NONBLOCK
// keeps anything else from waiting.
Result<void> appendDirectory(const char* path, std::string& out) {
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) return {};
  if (fd < 0) return fail(authoritiesError(std::string(path) + ": " + std::strerror(errno)));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), &::closedir);
  if (!dir) {
    ::close(fd);
    return fail(authoritiesError(std::strerror(errno)));
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir.get())) {
    if (!certificateName(e->d_name)) continue;
    if (names.size() == authorityFilesLimit) return fail(authoritiesError("too many files"));
    names.emplace_back(e->d_name);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (auto added = appendRegular(::dirfd(dir.get()), name.c_str(), out, Missing::skipped);
        !added) {
      return added;
    }
  }
  return {};
}

}  // namespace

Result<std::optional<std::string>> trustedAuthorities(const std::optional<std::string>& file,
                                                      const std::optional<std::string>& dir) {
  if (!file && !dir) return std::nullopt;
  std::string out;
  if (file) {
    if (auto added = appendRegular(AT_FDCWD, file->c_str(), out); !added) {
      return fail(added.error());
    }
  }
  if (dir) {
    // A list in OpenSSL's reading: directories separated by ":", empty ones and repeats skipped.
    std::unordered_set<std::string> seen;
    std::string_view rest = *dir;
    while (true) {
      const auto colon = rest.find(':');
      std::string one(rest.substr(0, colon));
      if (!one.empty() && seen.insert(one).second) {
        if (auto added = appendDirectory(one.c_str(), out); !added) return fail(added.error());
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return out;
}

}  // namespace corvendale::platform::posix
