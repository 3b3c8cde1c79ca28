#pragma once
// The fake Immich server of tools/ for the tests of the Immich source.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/spawned_process.h"

namespace test_support {

// The fake server of tools/, run for one test (python3 of the host, also under Wine),
// with the key "k3y".
class FakeImmich {
 public:
  // extra: more options of the server (--photos DIR, --request-log FILE), host paths.
  FakeImmich(const std::string& version, int assets = 3, const std::vector<std::string>& extra = {})
      : process_(Command(version, assets, extra), {.environment = {}, .stdinPipe = true, .dieWithParent = false}) {
    std::string line;
    if (process_.ReadLine(line, std::chrono::seconds(10)) == LineResult::kLine &&
        line.starts_with("PORT ")) {
      port_ = std::stoi(line.substr(5));
    }
  }
  int port() const { return port_; }
  std::string Server() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  static std::vector<std::string> Command(const std::string& version, int assets,
                                          const std::vector<std::string>& extra) {
    std::vector<std::string> argv{"python3", FAKE_IMMICH, "--version", version, "--key", "k3y",
                                  "--assets", std::to_string(assets), "--exit-with-stdin"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  SpawnedProcess process_;
  int port_ = 0;
};

// A path of this test as the fake server (a program of the host) names it.
inline std::string ServerPath(const std::filesystem::path& path) {
#ifdef _WIN32
  return HostPath(path);
#else
  return path.string();
#endif
}

}  // namespace test_support
