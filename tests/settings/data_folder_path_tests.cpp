// The data folder's place below the per-user folders, on every platform.

#include <filesystem>

#include "platform/folders.h"
#include "platform/text.h"
#include "settings/data_folder.h"
#include "settings_fixture.h"

namespace settings_test {
namespace {

using DataFolderPathTest = StoreTest;

TEST_F(DataFolderPathTest, LocalAppDataAndTheSubPathWithThePlatformsSeparator) {
  const platform::WString folder = GetDataFolder(kDataSubPath);
  const std::u8string base = (dir_ / "data").u8string();
  platform::WString expected = platform::Utf8ToWide(std::string(base.begin(), base.end())) + u"/Tarvik/ScreenSaver/";
  // The expected text is written with forward slashes and converted afterwards, so one literal
  // serves both platforms; both slash kinds are replaced because the temporary folder's own path
  // may hold either.
  for (char16_t& c : expected) {
    if (c == u'/' || c == u'\\') c = platform::kPathSeparator;
  }
  EXPECT_EQ(folder, expected);
  // Asking for the path must also have created the folder.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "data" / "Tarvik" / "ScreenSaver"));
}

// The pictures folder is the user's: looking it up never makes it, so a missing
// one means nothing is saved.
TEST_F(DataFolderPathTest, ThePicturesFolderIsLookedUpNeverMade) {
  const std::filesystem::path pictures = dir_ / "pictures";
  (void)platform::PicturesFolder();
  EXPECT_FALSE(std::filesystem::exists(pictures));
  (void)GetDataFolder(kDataSubPath);
  EXPECT_FALSE(std::filesystem::exists(pictures));
}

}  // namespace
}  // namespace settings_test
