// Saves the Immich API key read from standard input the way the settings dialog
// does on OK (SaveImmichKey: DPAPI-protected bytes in the per-user store), so an
// end-to-end test can start the program with an Immich source as a user would
// have set it. The key never goes on a command line.
//
//   save_immich_key.exe < key
// Prints "SAVED" (the secret store took it) or "COPY" (none answered; the per-user
// copy); exits 1 when nothing was saved.
#include <cstdio>
#include <iostream>
#include <string>

#include "settings/saver_settings.h"

int main() {
  std::string key;
  std::getline(std::cin, key);
  if (!key.empty() && key.back() == '\r') key.pop_back();
  switch (SaveImmichKey(key)) {
    case platform::SecretStatus::ok:
      std::puts("SAVED");
      return 0;
    case platform::SecretStatus::unavailable:
      std::puts("COPY");
      return 0;
    default:
      std::fputs("save_immich_key: the key was not saved\n", stderr);
      return 1;
  }
}
