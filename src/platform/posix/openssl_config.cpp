// OpenSSL's configuration, read by the command itself. OpenSSL would open and read its file as it
// starts, inside libcurl's or libcrypto's first call, with no bound: a regular file on a stalled
// network or FUSE mount held the run, and the state lock with it, without end. Here the file is
// read within a bound (bounded_read.cpp), and its bytes handed to libcrypto through a memory BIO;
// libcrypto is told beforehand not to read any file itself.
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>

#include <string>

#include "platform/posix/library.h"
#include "platform/posix/posix.h"

namespace corvendale::platform::posix {

namespace {

// At most this much is read: a configuration is a few KiB.
constexpr std::size_t configLimit = std::size_t{1} << 20;

struct CryptoConfigApi {
  decltype(&OPENSSL_init_crypto) init;
  decltype(&CONF_get1_default_config_file) defaultFile;
  decltype(&CRYPTO_free) free;
  decltype(&OPENSSL_load_builtin_modules) builtinModules;
  decltype(&NCONF_new) confNew;
  decltype(&NCONF_free) confFree;
  decltype(&NCONF_load_bio) loadBio;
  decltype(&CONF_modules_load) modulesLoad;
  decltype(&BIO_new_mem_buf) memoryBio;
  decltype(&BIO_free) bioFree;
};

Result<void> configure() {
  auto lib = Library::open({"libcrypto.so.3"});
  if (!lib) return fail(lib.error());
  CryptoConfigApi api{};
  auto bind = [&](auto& slot, const char* name) { return lib->bind(slot, name); };
  for (auto r :
       {bind(api.init, "OPENSSL_init_crypto"),
        bind(api.defaultFile, "CONF_get1_default_config_file"), bind(api.free, "CRYPTO_free"),
        bind(api.builtinModules, "OPENSSL_load_builtin_modules"), bind(api.confNew, "NCONF_new"),
        bind(api.confFree, "NCONF_free"), bind(api.loadBio, "NCONF_load_bio"),
        bind(api.modulesLoad, "CONF_modules_load"), bind(api.memoryBio, "BIO_new_mem_buf"),
        bind(api.bioFree, "BIO_free")}) {
    if (!r) return fail(r.error());
  }
  // From here on no call of libcrypto or of libssl below libcurl reads a configuration file.
  if (api.init(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
    return fail(Error::system(ErrorKind::other, "libcrypto.so.3: it did not start"));
  }
  // The file OpenSSL would read: OPENSSL_CONF when it is set (empty: none), else its own.
  char* named = api.defaultFile();
  if (named == nullptr) return {};
  std::string path = named;
  api.free(named, __FILE__, __LINE__);
  if (path.empty()) return {};
  auto bytes = readFileWithin(path, configBound, configLimit);
  if (!bytes) return fail(Error::wrap("OpenSSL's configuration " + path, bytes.error()));
  if (!*bytes || (*bytes)->empty()) return {};
  // Loaded as OpenSSL loads its own file: the default section's modules (the providers, the TLS
  // settings of ssl_conf), a configuration it cannot parse or apply passed over.
  api.builtinModules();
  CONF* conf = api.confNew(nullptr);
  const std::string& text = **bytes;
  BIO* in = api.memoryBio(text.data(), static_cast<int>(text.size()));
  if (conf != nullptr && in != nullptr && api.loadBio(conf, in, nullptr) > 0) {
    (void)api.modulesLoad(conf, nullptr,
                          CONF_MFLAGS_DEFAULT_SECTION | CONF_MFLAGS_IGNORE_MISSING_FILE |
                              CONF_MFLAGS_IGNORE_RETURN_CODES);
  }
  if (in != nullptr) api.bioFree(in);
  if (conf != nullptr) api.confFree(conf);
  return {};
}

}  // namespace

Result<void> configureOpenssl() {
  static const Result<void> configured = configure();
  return configured;
}

}  // namespace corvendale::platform::posix
