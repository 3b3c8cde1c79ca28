#pragma once
// A fresh folder under $TMPDIR for one test, removed with everything in it.

#include <filesystem>
#include <string>

namespace test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Whole content of a file, empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Replaces the file's content.
void WriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace test_support
