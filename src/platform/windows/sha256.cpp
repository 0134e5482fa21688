/*
 * Computes SHA-256 digests through the Windows CNG library. One algorithm handle serves all calls,
 * while each call makes its own hash object, feeds it the input in pieces and takes the digest out
 * at the end. The first step that fails ends the call with an error that names the step and
 * carries its NTSTATUS.
 */
#include "platform/sha256.h"

// windows.h before the headers that build on it.
#include "platform/windows/win32.h"

#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace corvendale::platform {

namespace {

bool ok(NTSTATUS status) {
  return status >= 0;
}

Error hashError(const char* step, NTSTATUS status) {
  return Error::system(ErrorKind::other, std::string("sha256: ") + step + " failed", status);
}

// The provider is opened once and kept for the process; a failure to open it is kept too.
Result<BCRYPT_ALG_HANDLE> provider() {
  static const Result<BCRYPT_ALG_HANDLE> alg = []() -> Result<BCRYPT_ALG_HANDLE> {
    BCRYPT_ALG_HANDLE h = nullptr;
    NTSTATUS s = BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!ok(s)) return fail(hashError("BCryptOpenAlgorithmProvider", s));
    return h;
  }();
  return alg;
}

}  // namespace

Result<std::array<std::byte, 32>> sha256(std::string_view bytes) {
  auto alg = provider();
  if (!alg) return fail(alg.error());
  std::array<std::byte, 32> digest{};
  BCRYPT_HASH_HANDLE raw = nullptr;
  if (NTSTATUS s = BCryptCreateHash(*alg, &raw, nullptr, 0, nullptr, 0, 0); !ok(s)) {
    return fail(hashError("BCryptCreateHash", s));
  }
  // Owns the hash object from here on, so the error returns below destroy it too.
  std::unique_ptr<void, decltype(&BCryptDestroyHash)> hash(raw, &BCryptDestroyHash);
  while (!bytes.empty()) {
    // BCryptHashData takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5
    // GiB is fed as 1, 1 and 0.5. Empty input skips the loop and yields the digest of zero bytes.
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (NTSTATUS s = BCryptHashData(
            hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0);
        !ok(s)) {
      return fail(hashError("BCryptHashData", s));
    }
    bytes.remove_prefix(chunk);
  }
  if (NTSTATUS s = BCryptFinishHash(hash.get(), reinterpret_cast<PUCHAR>(digest.data()),
                                    static_cast<ULONG>(digest.size()), 0);
      !ok(s)) {
    return fail(hashError("BCryptFinishHash", s));
  }
  return digest;
}

}  // namespace corvendale::platform
