// SHA-256 on POSIX systems: OpenSSL's libcrypto, loaded on first use.

#include <openssl/evp.h>

#include "platform/posix/library.h"
#include "platform/posix/posix.h"
#include "platform/sha256.h"

namespace corvendale::platform {

namespace {

struct CryptoApi {
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
};

Result<CryptoApi> loadCrypto() {
  if (auto config = posix::configureOpenssl(); !config) return fail(config.error());
  auto lib = posix::Library::open({"libcrypto.so.3"});
  if (!lib) return fail(lib.error());
  CryptoApi api;
  if (auto bound = lib->bind(api.digest, "EVP_Digest"); !bound) return fail(bound.error());
  if (auto bound = lib->bind(api.sha256, "EVP_sha256"); !bound) return fail(bound.error());
  return api;
}

}  // namespace

Result<std::array<std::byte, 32>> sha256(std::string_view bytes) {
  // Loaded once; a failure to load is kept too, so every call reports it the same way.
  static const Result<CryptoApi> api = loadCrypto();
  if (!api) return fail(api.error());
  std::array<std::byte, 32> out{};
  unsigned int size = 0;
  const EVP_MD* md = api->sha256();
  if (md == nullptr ||
      api->digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &size,
                  md, nullptr) != 1 ||
      size != out.size()) {
    return fail(Error::system(ErrorKind::other, "sha256: libcrypto.so.3 gave no digest"));
  }
  return out;
}

}  // namespace corvendale::platform
