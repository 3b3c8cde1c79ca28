// Puts a test authority's certificate into the local machine's root store of the
// Wine prefix it runs in, or takes it out again, so that an end-to-end test can
// show WinINet refusing a server before the authority is trusted and accepting it
// after. A test tool only: the program never changes what the system trusts.
//
//   trust_test_ca.exe add|remove CA.pem
// Prints "ADDED", "REMOVED" or "ABSENT"; exits 1 with the reason on failure.
#include <cstdio>
#include <exception>
#include <string>

#include "support/trusted_root_win32.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: trust_test_ca add|remove CA.pem\n", stderr);
    return 2;
  }
  const std::wstring action = argv[1];
  try {
    if (action == L"add") {
      test_support::AddTrustedRoot(argv[2]);
      std::puts("ADDED");
    } else if (action == L"remove") {
      std::puts(test_support::RemoveTrustedRoot(argv[2]) ? "REMOVED" : "ABSENT");
    } else {
      std::fputs("usage: trust_test_ca add|remove CA.pem\n", stderr);
      return 2;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "trust_test_ca: %s\n", error.what());
    return 1;
  }
  return 0;
}
