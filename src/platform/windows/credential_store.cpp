// windows.h before the headers that build on it.
#include "platform/windows/win32.h"

#include <wincred.h>

#include <memory>

#include "platform/credential_store.h"
#include "platform/system.h"

namespace corvendale::platform::windows {

namespace {

// The largest blob the Credential Manager keeps (CRED_MAX_CREDENTIAL_BLOB_SIZE).
constexpr std::size_t blobLimit = 5 * 512;

struct CredentialDeleter {
  void operator()(CREDENTIALW* c) const {
    // The blob is a secret: wipe the system's copy before it goes back to the heap.
    if (c->CredentialBlob != nullptr) SecureZeroMemory(c->CredentialBlob, c->CredentialBlobSize);
    CredFree(c);
  }
};

class CredentialManager final : public CredentialStore {
 public:
  Result<void> write(std::string_view target, std::string_view user,
                     std::string_view blob) override {
    if (blob.size() > blobLimit) {
      return fail(invalidArgument("credential of " + std::string(target) + " exceeds 2560 bytes"));
    }
    auto wideTarget = widen(target);
    if (!wideTarget) return fail(wideTarget.error());
    auto wideUser = widen(user);
    if (!wideUser) return fail(wideUser.error());
    wchar_t empty[] = L"";
    CREDENTIALW c{};
    c.Flags = 0;
    c.Type = CRED_TYPE_GENERIC;
    c.TargetName = wideTarget->data();
    c.Comment = empty;
    c.CredentialBlobSize = static_cast<DWORD>(blob.size());
    // The system only reads the blob; the record's UTF-8 bytes are stored as they are.
    c.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()));
    c.Persist = CRED_PERSIST_LOCAL_MACHINE;
    c.AttributeCount = 0;
    c.Attributes = nullptr;
    c.TargetAlias = empty;
    c.UserName = wideUser->data();
    if (!CredWriteW(&c, 0)) return fail(lastError("CredWriteW " + std::string(target)));
    return {};
  }

  Result<std::string> read(std::string_view target) override {
    auto wideTarget = widen(target);
    if (!wideTarget) return fail(wideTarget.error());
    CREDENTIALW* raw = nullptr;
    if (!CredReadW(wideTarget->c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
      return fail(lastError("CredReadW " + std::string(target)));
    }
    std::unique_ptr<CREDENTIALW, CredentialDeleter> c(raw);
    return std::string(reinterpret_cast<const char*>(c->CredentialBlob), c->CredentialBlobSize);
  }

  Result<void> remove(std::string_view target) override {
    auto wideTarget = widen(target);
    if (!wideTarget) return fail(wideTarget.error());
    if (!CredDeleteW(wideTarget->c_str(), CRED_TYPE_GENERIC, 0)) {
      return fail(lastError("CredDeleteW " + std::string(target)));
    }
    return {};
  }
};

}  // namespace

}  // namespace corvendale::platform::windows

namespace corvendale::platform {

std::unique_ptr<CredentialStore> systemCredentialStore() {
  return std::make_unique<windows::CredentialManager>();
}

}  // namespace corvendale::platform
