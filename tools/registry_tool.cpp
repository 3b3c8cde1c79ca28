// photoscr-registry: sets or reads one value of the program's settings store, for
// scripts (the demo) and tests that prepare settings as an installer would.
//
//   photoscr-registry set-string HKCU|HKLM KEY NAME VALUE
//   photoscr-registry set-dword  HKCU|HKLM KEY NAME NUMBER
//   photoscr-registry get-string HKCU|HKLM KEY NAME
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry_store.h"
#include "platform/text.h"
#include "settings/registry.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: photoscr-registry set-string|set-dword HKCU|HKLM KEY NAME VALUE\n"
               "       photoscr-registry get-string HKCU|HKLM KEY NAME\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
  const std::string_view command = argv[1];
  const std::string_view hive = argv[2];
  platform::RegKey root;
  if (hive == "HKCU") {
    root = platform::kHkeyCurrentUser;
  } else if (hive == "HKLM") {
    root = platform::kHkeyLocalMachine;
  } else {
    return Usage();
  }
  const platform::WString key_path = platform::Utf8ToWide(argv[3]);
  const platform::WString name = platform::Utf8ToWide(argv[4]);
  try {
    if (command == "get-string" && argc == 5) {
      registry::const_key key;
      key.open(root, key_path);
      std::printf("%s\n", platform::WideToUtf8(key[name].string_or(u"")).c_str());
      return 0;
    }
    if (argc != 6) return Usage();
    registry::key key;
    key.open(root, key_path, true);
    if (command == "set-string") {
      key[name].write(platform::Utf8ToWide(argv[5]));
    } else if (command == "set-dword") {
      key[name].write(static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 0)));
    } else {
      return Usage();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "photoscr-registry: %s\n", error.what());
    return 1;
  }
  return 0;
}
