#pragma once
// Fixtures of the settings tests: a private registry store and data folders in
// a fresh temporary folder, raw access to stored values, and child processes.

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry_store.h"
#include "support/temp_dir.h"

namespace settings_test {

// Sets or unsets environment variables, restoring the old values on destruction.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void Set(const char* name, const std::optional<std::string>& value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A stored value as raw bytes.
struct RawValue {
  std::uint32_t type = 0;
  std::string bytes;
  bool operator==(const RawValue&) const = default;
};

// Every test starts with empty per-user and machine-wide stores of its own and
// the per-user folders inside its temporary folder (XDG variables on Linux,
// redirected registry roots on Windows).
class StoreTest : public ::testing::Test {
 protected:
  StoreTest();
  ~StoreTest() override;

  [[nodiscard]] std::filesystem::path UserStore() const { return dir_ / "user" / "registry.sqlite"; }
  [[nodiscard]] std::filesystem::path MachineStore() const { return dir_ / "machine" / "registry.sqlite"; }

  // Writes a value through the store itself, creating the key.
  static void SetRaw(platform::RegKey root, const std::u16string& path, const std::u16string& name,
                     std::uint32_t type, const std::string& bytes);
  // Reads a value through the store; nothing when it is missing.
  static std::optional<RawValue> GetRaw(platform::RegKey root, const std::u16string& path,
                                        const std::u16string& name);
  // Names of the key's values in store order; empty when the key is missing.
  static std::vector<std::u16string> ValueNames(platform::RegKey root, const std::u16string& path);

  test_support::TempDir dir_;
  ScopedEnv env_;

 private:
#ifdef _WIN32
  class Redirection;
  std::unique_ptr<Redirection> redirection_;
#endif
};

// Value names in the order the store lists them, given in the order they were
// made: the same on Linux (and on Windows); Wine's registry lists them sorted by name.
std::vector<std::u16string> InStoreOrder(std::vector<std::u16string> names);

// Bytes of a UTF-16 text, with `terminator` zero characters appended.
std::string Utf16Bytes(const std::u16string& text, int terminators = 1);
// The 4 little-endian bytes of a number.
std::string DwordBytes(std::uint32_t number);

#ifndef _WIN32
// Starts the helper binary with `args`, its output going to `output`; the
// environment is this process's.
pid_t SpawnHelper(const std::vector<std::string>& args, const std::filesystem::path& output);
// Waits for a child; its exit code, or -1 when it did not exit normally.
int WaitExit(pid_t pid);
#endif

}  // namespace settings_test
