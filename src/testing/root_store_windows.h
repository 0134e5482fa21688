#pragma once

// Trusting a test's throwaway authority on Windows (test code only): the scripted stand-in's
// under Wine, and the end-to-end suite's through tests/e2e/windows/e2e_tools.cpp.

#include <windows.h>
// After windows.h:
#include <wincrypt.h>

#include <string>

namespace corvendale::testkit {

// Adds the PEM certificate to the current user's root store with
// CertAddEncodedCertificateToSystemStoreW. (Added through CertOpenSystemStoreW instead, Wine
// lists it but the next process's chain engine never finds it.) On Windows the system asks the
// user first, so tests there trust the authority in the machine's store beforehand. False
// when the text holds no certificate or the store refuses it.
inline bool trustRootCertificate(const std::string& pem) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return false;
  }
  std::string der(size, '\0');
  return CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr) &&
         CertAddEncodedCertificateToSystemStoreW(L"ROOT", reinterpret_cast<const BYTE*>(der.data()),
                                                 size);
}

}  // namespace corvendale::testkit
