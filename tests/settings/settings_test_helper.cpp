// Child process of the settings tests.
//
//   settings_test_helper writer TAG COUNT   writes TAG-0..TAG-(COUNT-1) = index into
//       HKCU "Software\Tarvik\Concurrency", reading each back and walking the key's
//       values as it goes; exit 0 when every call succeeded.
//   settings_test_helper save-by-turns      saves two different settings records by
//       turns until it is killed; prints "saved" once the first save is done.
//   settings_test_helper folders            prints the local, roaming and pictures
//       folders, one a line ("-" when unknown).

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/folders.h"
#include "settings/registry.h"
#include "settings/saver_settings.h"

namespace {

// Walk the values every this many writes, so reads overlap the other writer.
constexpr int kWalkEvery = 16;

int Writer(const std::string& tag, int count) {
  try {
    registry::key key(platform::kHkeyCurrentUser, "Software\\Tarvik\\Concurrency");
    for (int i = 0; i < count; ++i) {
      const platform::WString name = platform::Utf8ToWide(tag + "-" + std::to_string(i));
      key[name].write(static_cast<std::uint32_t>(i));
      std::uint32_t back = 0xFFFFFFFF;
      key[name].read(back);
      if (back != static_cast<std::uint32_t>(i)) {
        std::cerr << "read back " << back << " for " << i << "\n";
        return 2;
      }
      if (i % kWalkEvery == 0) {
        for (auto it = key.begin(); it != key.end(); ++it) {
          std::uint32_t number = 0;
          it->read(number);
        }
      }
    }
  } catch (const registry::error& e) {
    std::cerr << e.what() << " status " << e.status << "\n";
    return 1;
  }
  return 0;
}

void Fill(SaverSettings& s, CollectionKind kind, const char16_t* login, bool on, std::int32_t delay) {
  s.collection = kind;
  s.login = login;
  s.stretch = on;
  s.delay = delay;
  s.autoproxy = on;
  s.autodownload = on;
}

[[noreturn]] void SaveByTurns() {
  SaverSettings records[2];
  Fill(records[0], CollectionKind::top, u"anna", true, 5);
  Fill(records[1], CollectionKind::user, u"борис", false, 25);
  for (unsigned i = 1;; ++i) {
    records[i % 2].Save();
    // One line once the first save is whole, for a parent that times its kill from there.
    if (i == 1) std::cout << "saved" << std::endl;
  }
}

void PrintFolder(const std::optional<platform::WString>& folder) {
  std::cout << (folder ? platform::WideToUtf8(*folder) : std::string("-")) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "writer" && argc == 4) return Writer(argv[2], std::atoi(argv[3]));
  if (mode == "save-by-turns") SaveByTurns();
  if (mode == "folders") {
    PrintFolder(platform::LocalAppDataFolder());
    PrintFolder(platform::RoamingAppDataFolder());
    PrintFolder(platform::PicturesFolder());
    return 0;
  }
  std::cerr << "usage: settings_test_helper writer TAG COUNT | save-by-turns | folders\n";
  return 64;
}
