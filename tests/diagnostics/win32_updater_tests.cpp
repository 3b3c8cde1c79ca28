// The updater calls over COM against the fake automation object of the
// end-to-end tests, registered in the prefix for the length of a test. Wine's COM
// reads classes from HKLM\Software\Classes only.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "diagnostics/updater.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

namespace {

// The fake's DllGetClassObject ignores the class it is asked for, so this identifier has to agree
// with nothing but the registry keys built from it.
const wchar_t kClsid[] = L"{5D1B0B5E-7A3C-4C8E-9F51-2B6D8E4A1C77}";
const std::wstring kProgIdKey = L"Software\\Classes\\Tarvik.TarvikUpdater";
const std::wstring kClassKey = std::wstring(L"Software\\Classes\\CLSID\\") + kClsid;

// A null name sets the key's default value. The size is in bytes and includes the ending NUL:
// "Both" takes (4 + 1) * 2 = 10.
void SetString(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(opened);
}

class Win32UpdaterTest : public ::testing::Test {
 protected:
  // COM follows these entries in turn: the ProgID leads to the class identifier, and that to the
  // DLL to load. "Both" lets the object live in whichever kind of apartment the caller has,
  // without a proxy.
  void SetUp() override {
    SetString(kProgIdKey + L"\\CLSID", nullptr, kClsid);
    SetString(kClassKey + L"\\InprocServer32", nullptr, std::filesystem::path(PHOTOSCR_FAKE_UPDATER).wstring());
    SetString(kClassKey + L"\\InprocServer32", L"ThreadingModel", L"Both");
  }
  // Results are ignored, so this may run again when the keys are already gone.
  void TearDown() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProgIdKey.c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey.c_str());
  }

  // A log that was never written cannot be opened and reads as an empty text, which is how a test
  // sees that no call arrived.
  std::string Calls() const {
    std::ifstream in(log_, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // The order of these three matters: the log path is built from the folder, and the variable from
  // the log path.
  test_support::TempDir dir_;
  std::filesystem::path log_ = dir_ / "calls.log";
  test_support::ScopedVariable logVariable_{"PHOTOSCR_FAKE_UPDATER_LOG", log_.string()};
};

TEST_F(Win32UpdaterTest, EachCallReachesTheObjectWithItsArgumentsInOrder) {
  UpdaterRegisterApplication("http://update.example/photo/win/scr/version.rss");
  UpdaterPingStat("http://stat.example/ping", 18000);
  UpdaterUnregisterApplication();
  const std::string name = PHOTOSCR_EXPECTED_INTERNAL_NAME;
  std::ostringstream version;
  version << PHOTOSCR_VERSION_MAJOR << "\t" << PHOTOSCR_VERSION_MINOR << "\t" << PHOTOSCR_VERSION_BUILD << "\t"
          << PHOTOSCR_VERSION_REVISION;
  const std::string release = PHOTOSCR_EXPECTED_RELEASE ? "-1" : "0";
  // The two tabs after the address enclose the empty argument. The flag is expected as -1 for a
  // release build, the Automation value of true.
  EXPECT_EQ(Calls(), "RegisterApplication\t" + name + "\twinnt\thttp://update.example/photo/win/scr/version.rss\t\t" +
                         version.str() + "\t" + release + "\n" + "PingStat\t" + name +
                         "\thttp://stat.example/ping\t18000\n" + "UnregisterApplication\t" + name + "\n");
}

TEST_F(Win32UpdaterTest, NoUpdaterInstalledIsNoFailure) {
  // Removing the registration early makes the lookup of the ProgID fail; the framework calls
  // TearDown once more after the test.
  TearDown();
  UpdaterRegisterApplication("http://update.example/photo/win/scr/version.rss");
  UpdaterPingStat("http://stat.example/ping", 18000);
  UpdaterUnregisterApplication();
  EXPECT_EQ(Calls(), "");
}

}  // namespace
