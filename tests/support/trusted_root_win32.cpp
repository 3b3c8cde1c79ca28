#include "support/trusted_root_win32.h"

#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace test_support {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + " failed with error " + std::to_string(GetLastError()));
}

// The DER bytes of the first certificate of a PEM file.
std::vector<BYTE> CertificateBytes(const std::filesystem::path& pem) {
  std::ifstream in(pem, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string base64 = text.str();
  if (base64.empty()) throw std::runtime_error("cannot read " + pem.string());
  DWORD size = 0;
  if (!CryptStringToBinaryA(base64.c_str(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                            &size, nullptr, nullptr)) {
    Fail("CryptStringToBinary of " + pem.string());
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(base64.c_str(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64HEADER,
                            der.data(), &size, nullptr, nullptr)) {
    Fail("CryptStringToBinary of " + pem.string());
  }
  der.resize(size);
  return der;
}

// The local machine's root store, open for writing; closed by the caller.
HCERTSTORE OpenRootStore() {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) Fail("CertOpenStore(Root)");
  return store;
}

}  // namespace

void AddTrustedRoot(const std::filesystem::path& pem) {
  const std::vector<BYTE> der = CertificateBytes(pem);
  HCERTSTORE store = OpenRootStore();
  const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                      static_cast<DWORD>(der.size()),
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD error = GetLastError();
  CertCloseStore(store, 0);
  SetLastError(error);
  if (!added) Fail("CertAddEncodedCertificateToStore of " + pem.string());
}

bool RemoveTrustedRoot(const std::filesystem::path& pem) {
  const std::vector<BYTE> der = CertificateBytes(pem);
  PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (wanted == nullptr) Fail("CertCreateCertificateContext of " + pem.string());
  HCERTSTORE store = OpenRootStore();
  PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
  // Deleting frees the context found, whatever the outcome.
  const bool removed = found != nullptr && CertDeleteCertificateFromStore(found);
  CertFreeCertificateContext(wanted);
  CertCloseStore(store, 0);
  return removed;
}

}  // namespace test_support
