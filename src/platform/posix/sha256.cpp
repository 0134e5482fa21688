// SHA-256 on POSIX systems: OpenSSL's libcrypto, loaded on first use.

#include <openssl/evp.h>

#include <cstdlib>

#include "platform/posix/library.h"
#include "platform/sha256.h"

namespace corvendale::platform {

namespace {

struct CryptoApi {
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
};

// A hash that cannot be computed leaves nothing sound to do, so the process ends here.
CryptoApi loadCrypto() {
  auto lib = posix::Library::open({"libcrypto.so.3"});
  if (!lib) std::abort();
  auto digest = lib->function<std::remove_pointer_t<decltype(CryptoApi::digest)>>("EVP_Digest");
  auto sha = lib->function<std::remove_pointer_t<decltype(CryptoApi::sha256)>>("EVP_sha256");
  if (!digest || !sha) std::abort();
  return {*digest, *sha};
}

}  // namespace

std::array<std::byte, 32> sha256(std::string_view bytes) {
  static const CryptoApi api = loadCrypto();
  std::array<std::byte, 32> out{};
  unsigned int size = 0;
  const EVP_MD* md = api.sha256();
  if (md == nullptr ||
      api.digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &size,
                 md, nullptr) != 1 ||
      size != out.size()) {
    std::abort();
  }
  return out;
}

}  // namespace corvendale::platform
