#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"

namespace corvendale::platform::posix {

// What SSL_CERT_FILE and SSL_CERT_DIR may hold in all. The system's bundle of every authority is
// about 0.2 MiB, so this leaves room for any private set of authorities while a run's memory
// and its reading time stay small.
inline constexpr std::size_t authoritiesLimit = 8 << 20;
// The certificate files of SSL_CERT_DIR that are read at most; a system directory holds a few
// hundred.
inline constexpr std::size_t authorityFilesLimit = 4096;

// The certificate authorities that SSL_CERT_FILE and SSL_CERT_DIR name (file and dir, each
// nullopt when its variable is unset or empty), as one text of certificates (the file, then the
// "<hash>.<n>" entries of each directory by name, as OpenSSL's directory lookup names them). dir
// is a list of directories separated by ":", as OpenSSL reads it: empty entries and repeats are
// skipped, and an entry that does not exist or is no directory holds no authority; nullopt
// when neither is named (the system's authorities are trusted then). Only regular files are read,
// links to them followed (as to a bundle linked from /etc/ssl/certs); a FIFO, a device or anything
// else as the file fails at once, before it is opened, as does going past either limit; in a
// directory such an entry, or a link that leads nowhere, is skipped without being opened. Nothing
// here waits: handed to OpenSSL as names, such a file would keep the run waiting, outside the
// request's time bound, while it holds the state lock.
Result<std::optional<std::string>> trustedAuthorities(const std::optional<std::string>& file,
                                                      const std::optional<std::string>& dir);

}  // namespace corvendale::platform::posix
