#include "platform/sha256.h"

// windows.h before the headers that build on it.
#include "platform/windows/win32.h"

#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

namespace corvendale::platform {

namespace {

[[noreturn]] void hashFailed() {
  // A digest has no stand-in; a run that cannot hash cannot go on safely.
  std::_Exit(1);
}

bool ok(NTSTATUS status) {
  return status >= 0;
}

// The provider is opened once and kept for the process.
BCRYPT_ALG_HANDLE provider() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) hashFailed();
    return h;
  }();
  return alg;
}

}  // namespace

std::array<std::byte, 32> sha256(std::string_view bytes) {
  std::array<std::byte, 32> digest{};
  BCRYPT_HASH_HANDLE raw = nullptr;
  if (!ok(BCryptCreateHash(provider(), &raw, nullptr, 0, nullptr, 0, 0))) hashFailed();
  std::unique_ptr<void, decltype(&BCryptDestroyHash)> hash(raw, &BCryptDestroyHash);
  while (!bytes.empty()) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!ok(BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                           chunk, 0))) {
      hashFailed();
    }
    bytes.remove_prefix(chunk);
  }
  if (!ok(BCryptFinishHash(hash.get(), reinterpret_cast<PUCHAR>(digest.data()),
                           static_cast<ULONG>(digest.size()), 0))) {
    hashFailed();
  }
  return digest;
}

}  // namespace corvendale::platform
