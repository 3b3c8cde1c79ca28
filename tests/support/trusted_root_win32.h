#pragma once
// Windows tests only: a test authority's certificate put into the local machine's
// root store of the test's own Wine prefix, so that WinINet (which trusts that
// store alone) accepts the certificates it signed. The program itself never does
// this: a user's runs trust the system's store as it is.

#include <filesystem>
#include <string>
#include <utility>

namespace test_support {

// Adds the PEM certificate in `pem` to the root store; throws std::runtime_error
// naming what failed.
void AddTrustedRoot(const std::filesystem::path& pem);

// Removes it again; false when it was not there.
bool RemoveTrustedRoot(const std::filesystem::path& pem);

// The certificate trusted for the length of a scope.
class TrustedRoot {
 public:
  explicit TrustedRoot(std::filesystem::path pem) : pem_(std::move(pem)) { AddTrustedRoot(pem_); }
  ~TrustedRoot() { RemoveTrustedRoot(pem_); }
  TrustedRoot(const TrustedRoot&) = delete;
  TrustedRoot& operator=(const TrustedRoot&) = delete;

 private:
  std::filesystem::path pem_;
};

}  // namespace test_support
