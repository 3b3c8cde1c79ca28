// The program and system description: the version block, the Windows system
// table, the Linux system text and the user identifier.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <filesystem>
#include <optional>
#include <string>

#include "diagnostics/environment.h"
#include "diagnostics/system_description.h"
#include "diagnostics/user_identifier.h"
#include "diagnostics/version_block.h"
#include "platform/linux/os_release.h"
#include "platform/system_info.h"
#include "settings/registry.h"
#include "support/scoped_variable.h"
#include "support/temp_dir.h"

namespace {

using platform::WindowsVersionInfo;
using platform::WString;
using test_support::ReadFile;
using test_support::ScopedVariable;
using test_support::TempDir;
using test_support::WriteFile;

std::string Narrow(const WString& text) { return platform::WideToUtf8(text); }

// "{" 8-4-4-4-12 upper-case hexadecimal digits "}".
bool IsGuidText(const std::string& text) {
  // 38 characters are 32 digits, 4 dashes and 2 braces. The size is tested first, so front and
  // back are not reached for an empty text.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    // Positions count the opening brace: the first dash follows 8 digits at 9, the others come 5
    // apart at 14, 19 and 24, and the loop ends before the closing brace at 37.
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    const char c = text[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

VersionBlock Block(std::uint16_t major, std::uint16_t minor, std::uint16_t build, std::uint16_t revision,
                   std::uint32_t flags, std::uint32_t mask, WString name = u"PhotoScreenSaver") {
  VersionFixedInfo fixed;
  fixed.productVersionMS = (std::uint32_t{major} << 16) | minor;
  fixed.productVersionLS = (std::uint32_t{build} << 16) | revision;
  fixed.fileFlags = flags;
  fixed.fileFlagsMask = mask;
  return VersionBlock{fixed, std::move(name)};
}

TEST(EnvironmentRecordTest, VersionBlockGivesNameVersionAndReleaseFlag) {
  struct Case {
    const char* label;
    std::optional<VersionBlock> block;
    const char* internalName;
    std::array<std::uint16_t, 4> version;
    const char* versionText;
    bool isRelease;
  } cases[] = {
      {"release", Block(1, 0, 0, 1, 0, kVersionFlagsMask), "PhotoScreenSaver", {1, 0, 0, 1}, "1.0.0.1", true},
      {"pre-release", Block(2, 5, 300, 7, kVersionFlagPrerelease, kVersionFlagsMask), "PhotoScreenSaver",
       {2, 5, 300, 7}, "2.5.300.7", false},
      {"pre-release bit masked out", Block(1, 2, 3, 4, kVersionFlagPrerelease, 0x1), "PhotoScreenSaver",
       {1, 2, 3, 4}, "1.2.3.4", true},
      {"other flags only", Block(1, 2, 3, 4, 0x1 | 0x4, kVersionFlagsMask), "PhotoScreenSaver", {1, 2, 3, 4},
       "1.2.3.4", true},
      {"largest numbers", Block(65535, 65535, 65535, 65535, 0, kVersionFlagsMask), "PhotoScreenSaver",
       {65535, 65535, 65535, 65535}, "65535.65535.65535.65535", true},
      {"wide name narrowed", Block(1, 0, 0, 0, 0, kVersionFlagsMask, u"\u0424\u043e\u0442\u043e"),
       "\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe", {1, 0, 0, 0}, "1.0.0.0", true},
      {"no fixed part", VersionBlock{std::nullopt, u"Named"}, "Named", {0, 0, 0, 0}, "", false},
      {"no name", Block(1, 0, 0, 0, 0, kVersionFlagsMask, u""), "", {1, 0, 0, 0}, "1.0.0.0", true},
      {"no version block", std::nullopt, "", {0, 0, 0, 0}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const EnvironmentRecord record = MakeEnvironmentRecord(c.block, u"Some System");
    EXPECT_EQ(record.internalName, c.internalName);
    EXPECT_EQ(record.platformName, "winnt");
    EXPECT_EQ(record.productVersion, c.version);
    EXPECT_EQ(record.versionText, c.versionText);
    EXPECT_EQ(record.isRelease, c.isRelease);
    EXPECT_EQ(record.systemDescription, u"Some System");
  }
}

// A Windows NT-family system with the extended record.
WindowsVersionInfo Nt(std::uint32_t major, std::uint32_t minor, std::uint8_t productType, std::uint16_t suite,
                      WString servicePack) {
  WindowsVersionInfo info;
  info.platformId = 2;
  info.major = major;
  info.minor = minor;
  info.extended = true;
  // 1 is a workstation, 2 a domain controller and 3 a server, as the groups of the table show.
  info.productType = productType;
  info.suiteMask = suite;
  info.servicePack = std::move(servicePack);
  return info;
}

// An NT-family system that only gave the plain record.
WindowsVersionInfo OldNt(std::uint32_t major, std::uint32_t minor, std::optional<WString> productType,
                         WString servicePack, bool hotfix = false) {
  // Takes zeros for product type and suite and then clears extended, so the registry text alone
  // tells workstation from server. Without that text the description is empty; an unlisted one
  // such as "other" still gives the plain product name and version.
  WindowsVersionInfo info = Nt(major, minor, 0, 0, std::move(servicePack));
  info.extended = false;
  info.productOptionsType = std::move(productType);
  info.hotfixQ246009 = hotfix;
  return info;
}

WindowsVersionInfo Win9x(std::uint32_t minor, WString servicePack) {
  WindowsVersionInfo info;
  // Major version 4 is fixed here and the minor one selects the product: 0 for 95, 10 for 98, 90
  // for Millennium Edition. Another minor, such as 20, gives an empty text.
  info.platformId = 1;
  info.major = 4;
  info.minor = minor;
  info.servicePack = std::move(servicePack);
  return info;
}

// The comparison is exact, blanks included: an edition is followed by a blank even when the
// service pack is empty. For Windows 95 and 98 the second character of the service pack decides,
// so " B" gives OSR2 on 95, while on 98 an "A" in the first place or a lower-case "a" changes
// nothing.
TEST(WindowsSystemDescriptionTest, Table) {
  WindowsVersionInfo win32s;
  win32s.platformId = 0;
  win32s.major = 3;
  win32s.minor = 11;
  win32s.servicePack = u"ignored";
  // Differs from a valid record in the platform alone, so the empty result must come from
  // platformId 3.
  WindowsVersionInfo unknown_platform = Nt(10, 0, 1, 0, u"");
  unknown_platform.platformId = 3;
  // Minor 0 would be Windows 95; major 5 by itself makes the row unknown.
  WindowsVersionInfo other_9x = Win9x(0, u"");
  other_9x.major = 5;

  // The order of the suite tests matters on servers: 0x80 | 0x2 gives Datacenter, not Enterprise.
  // For 2003 the web edition needs more than its bit, as 0x400 | 0x10 falls back to Standard. On
  // an XP workstation 0x200 selects the home edition, but on version 4.0 it changes nothing.
  struct Case {
    WindowsVersionInfo info;
    // Service pack 6 turns into 6a when three things hold: major version 4, the hotfix flag, and a
    // service pack that reads "Service Pack 6", whatever its letter case. A text that already ends
    // in 6a is left as it is.
    const char16_t* expected;
  } cases[] = {
      {win32s, u"Microsoft Win32s"},
      {Win9x(0, u" C"), u"Microsoft Windows 95 OSR2"},
      {Win9x(0, u" B"), u"Microsoft Windows 95 OSR2"},
      {Win9x(0, u" A"), u"Microsoft Windows 95"},
      {Win9x(0, u""), u"Microsoft Windows 95"},
      {Win9x(10, u" A"), u"Microsoft Windows 98 SE"},
      {Win9x(10, u"A"), u"Microsoft Windows 98"},  // A in the first place does not count
      {Win9x(10, u" a"), u"Microsoft Windows 98"},
      {Win9x(90, u" A"), u"Microsoft Windows Millennium Edition"},
      {other_9x, u""},
      {Win9x(20, u" A"), u""},
      {unknown_platform, u""},
      // Workstations.
      {Nt(5, 1, 1, 0, u"Service Pack 2"), u"Microsoft Windows XP Professional Service Pack 2"},
      {Nt(5, 1, 1, 0x200, u"Service Pack 3"), u"Microsoft Windows XP Home Edition Service Pack 3"},
      {Nt(5, 0, 1, 0, u"Service Pack 4"), u"Microsoft Windows 2000 Professional Service Pack 4"},
      {Nt(4, 0, 1, 0x200, u"Service Pack 5"), u"Microsoft Windows NT Workstation 4.0 Service Pack 5"},
      {Nt(6, 0, 1, 0x200, u"Service Pack 1"), u"Microsoft Windows  Home Edition Service Pack 1"},
      {Nt(5, 1, 1, 0, u""), u"Microsoft Windows XP Professional "},
      // Servers 2003.
      {Nt(5, 2, 3, 0x80 | 0x2, u"SP1"), u"Microsoft Windows Server 2003 family Datacenter Edition SP1"},
      {Nt(5, 2, 3, 0x2, u"SP1"), u"Microsoft Windows Server 2003 family Enterprise Edition SP1"},
      {Nt(5, 2, 3, 0x400, u"SP1"), u"Microsoft Windows Server 2003 family Web Edition SP1"},
      {Nt(5, 2, 3, 0x400 | 0x10, u"SP1"), u"Microsoft Windows Server 2003 family Standard Edition SP1"},
      {Nt(5, 2, 3, 0, u"SP1"), u"Microsoft Windows Server 2003 family Standard Edition SP1"},
      // Servers 2000 and NT 4.
      {Nt(5, 0, 3, 0x80, u"SP4"), u"Microsoft Windows 2000 Datacenter Server SP4"},
      {Nt(5, 0, 3, 0x2, u"SP4"), u"Microsoft Windows 2000 Advanced Server SP4"},
      {Nt(5, 0, 3, 0x400, u"SP4"), u"Microsoft Windows 2000 Server SP4"},
      {Nt(4, 0, 3, 0x2, u"SP4"), u"Microsoft Windows NT Server 4.0, Enterprise Edition SP4"},
      {Nt(4, 0, 3, 0, u"SP4"), u"Microsoft Windows NT Server 4.0 SP4"},
      {Nt(5, 1, 3, 0, u"SP4"), u"Microsoft Windows XP Server 4.0 SP4"},
      // A domain controller gets no edition.
      {Nt(5, 2, 2, 0x2, u"SP1"), u"Microsoft Windows Server 2003 family SP1"},
      // Without the extended record: ProductType from the registry.
      {OldNt(4, 0, u"WinNT", u"Service Pack 3"), u"Microsoft Windows NT Workstation 4.0 Service Pack 3"},
      {OldNt(4, 0, u"LANMANNT", u"Service Pack 3"), u"Microsoft Windows NT Server 4.0 Service Pack 3"},
      {OldNt(4, 0, u"ServerNT", u""), u"Microsoft Windows NT Advanced Server 4.0 "},
      {OldNt(3, 51, u"other", u"SP5"), u"Microsoft Windows NT 3.51 SP5"},
      {OldNt(4, 0, std::nullopt, u"Service Pack 3"), u""},
      // Service Pack 6 with and without the Q246009 hotfix key.
      {OldNt(4, 0, u"WINNT", u"Service Pack 6", true), u"Microsoft Windows NT Workstation 4.0 Service Pack 6a"},
      {OldNt(4, 0, u"WINNT", u"service pack 6", true), u"Microsoft Windows NT Workstation 4.0 Service Pack 6a"},
      {OldNt(4, 0, u"WINNT", u"Service Pack 6", false), u"Microsoft Windows NT Workstation 4.0 Service Pack 6"},
      {Nt(4, 0, 1, 0, u"Service Pack 6"), u"Microsoft Windows NT Workstation 4.0 Service Pack 6"},
      [] {
        // Nt takes no hotfix argument, so this row is built by a lambda called on the spot. It
        // shows that the flag also counts with the extended record.
        Case c{Nt(4, 0, 1, 0, u"Service Pack 6"), u"Microsoft Windows NT Workstation 4.0 Service Pack 6a"};
        c.info.hotfixQ246009 = true;
        return c;
      }(),
      [] {  // the hotfix key only matters on version 4
        Case c{Nt(5, 0, 1, 0, u"Service Pack 6"), u"Microsoft Windows 2000 Professional Service Pack 6"};
        c.info.hotfixQ246009 = true;
        return c;
      }(),
      {OldNt(4, 0, u"WINNT", u"Service Pack 6a", true), u"Microsoft Windows NT Workstation 4.0 Service Pack 6a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.expected));
    EXPECT_EQ(DescribeWindowsSystem(c.info), c.expected);
    platform::SystemVersion version;
    version.windows = c.info;
    // This text would surface if DescribeSystem preferred the description to the Windows facts.
    // The rows with an empty result matter too: facts that yield nothing must not fall back to it.
    version.description = u"not used when there are Windows facts";
    EXPECT_EQ(DescribeSystem(version), c.expected);
  }
}

// Single quotes keep their content literal; in double quotes a backslash vanishes before a quote,
// dollar sign, backslash or backtick. Blanks around key and value and a carriage return are
// trimmed, the last of several assignments wins, and an unterminated quote takes the rest of the
// text.
TEST(LinuxSystemDescriptionTest, OsReleaseValues) {
  struct Case {
    const char* content;
    const char* key;
    // nullopt means that no line assigns the key; an empty string means that one does, with
    // nothing in it.
    std::optional<std::string> expected;
  } cases[] = {
      {"NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "PRETTY_NAME",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single $quoted \\n'\n", "PRETTY_NAME", "Single $quoted \\n"},
      {"PRETTY_NAME=\"Esc \\\"aped\\\" \\$HOME \\\\ \\`x\\`\"", "PRETTY_NAME", "Esc \"aped\" $HOME \\ `x`"},
      {"PRETTY_NAME=Unquoted\r\n", "PRETTY_NAME", "Unquoted"},
      {"  PRETTY_NAME = \"Spaced\"  \n", "PRETTY_NAME", "Spaced"},
      {"# PRETTY_NAME=\"Comment\"\nID=debian\n", "PRETTY_NAME", std::nullopt},
      {"PRETTY_NAME_EXTRA=\"Other key\"\n", "PRETTY_NAME", std::nullopt},
      {"PRETTY_NAME\n", "PRETTY_NAME", std::nullopt},
      {"PRETTY_NAME=\"First\"\nPRETTY_NAME=\"Last\"\n", "PRETTY_NAME", "Last"},
      {"PRETTY_NAME=\"\"\n", "PRETTY_NAME", ""},
      {"PRETTY_NAME=\"Unterminated", "PRETTY_NAME", "Unterminated"},
      {"PRETTY_NAME=\"Trailing backslash\\", "PRETTY_NAME", "Trailing backslash\\"},
      {"PRETTY_NAME=\"\xd0\x90\xd0\xbb\xd1\x8c\xd1\x82\"", "PRETTY_NAME", "\xd0\x90\xd0\xbb\xd1\x8c\xd1\x82"},
      {"", "PRETTY_NAME", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(platform::linux_detail::OsReleaseValue(c.content, c.key), c.expected);
  }
}

TEST(LinuxSystemDescriptionTest, NamesTheDistributionAndTheKernel) {
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  const platform::SystemVersion version = platform::QuerySystemVersion();
  EXPECT_FALSE(version.windows.has_value());
  const std::string text = Narrow(DescribeSystem(version));
  // The distribution differs between machines, so only the kernel part is compared, with uname as
  // the reference; what stands before it must merely be non-empty.
  const std::string kernel = std::string(names.sysname) + " " + names.release;
  // Guards the subtraction below: with a shorter text the unsigned difference would wrap and
  // substr would throw.
  ASSERT_GE(text.size(), kernel.size());
  EXPECT_EQ(text.substr(text.size() - kernel.size()), kernel) << text;
  EXPECT_GT(text.size(), kernel.size()) << "no distribution name from os-release";
}

// Leading zeros are kept, so 0x01234567 prints eight digits. The fourth group takes the first two
// bytes of the array and the last group the other six.
TEST(GuidTest, RegistryFormIsUpperCaseWithBraces) {
  struct Case {
    platform::Guid guid;
    const char* expected;
  } cases[] = {
      {{0x01234567, 0x89ab, 0xcdef, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
       "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
      {{0, 0, 0, {}}, "{00000000-0000-0000-0000-000000000000}"},
      {{0xffffffff, 0xffff, 0xffff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
       "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GuidRegistryText(c.guid), c.expected);
    EXPECT_TRUE(IsGuidText(c.expected));
  }
  // Must-fail rows of the form check itself.
  for (const char* text : {"{01234567-89ab-CDEF-0123-456789ABCDEF}", "01234567-89AB-CDEF-0123-456789ABCDEF",
                           "{01234567-89AB-CDEF-0123-456789ABCDE}", "{01234567+89AB-CDEF-0123-456789ABCDEF}"}) {
    // The rows fail by a lower-case digit, missing braces, 11 digits in the last group, and a plus
    // at position 9 where a dash belongs.
    EXPECT_FALSE(IsGuidText(text)) << text;
  }
}

TEST(GuidTest, NewGuidsAreRandomVersionFour) {
  const auto first = platform::NewGuid();
  const auto second = platform::NewGuid();
  ASSERT_TRUE(first && second);
  const std::string a = GuidRegistryText(*first);
  const std::string b = GuidRegistryText(*second);
  EXPECT_NE(a, b);
  for (const std::string& text : {a, b}) {
    // A full match guarantees 38 characters, so positions 15 and 20 exist. They are the first
    // digits of the third and fourth group, just after the dashes at 14 and 19.
    ASSERT_TRUE(IsGuidText(text)) << text;
    EXPECT_EQ(text[15], '4') << "version 4 (random): " << text;
    // The top two bits of this digit are 10, which leaves 8, 9, A and B.
    EXPECT_NE(std::string("89AB").find(text[20]), std::string::npos) << "RFC 4122 variant: " << text;
  }
}

TEST(EnvironmentTest, InstanceIsFilledOnceFromTheProgramAndTheSystem) {
  // Declared first so that the folder outlives the two variables that point into it. Both are set
  // before Instance is called here, so the paths are in place by then.
  TempDir dir;
  ScopedVariable config("XDG_CONFIG_HOME", (dir / "config").string());
  ScopedVariable registry("PHOTOSCR_REGISTRY_HKCU", (dir / "hkcu.sqlite").string());
  TEnvironment& environment = TEnvironment::Instance();
  EXPECT_EQ(&TEnvironment::Instance(), &environment);
  EXPECT_EQ(environment.InternalName(), PHOTOSCR_EXPECTED_INTERNAL_NAME);
  EXPECT_EQ(environment.VersionText(), PHOTOSCR_EXPECTED_VERSION);
  EXPECT_EQ(environment.SystemDescription(), DescribeSystem(platform::QuerySystemVersion()));
  EXPECT_EQ(environment.Record().platformName, "winnt");
}

// SetMarker spells the same key as a narrow literal, so the two have to change together.
constexpr char16_t kMarkerKey[] = u"Software\\Tarvik";

// Each test has its own registry database and folders.
class UserIdentifierTest : public ::testing::Test {
 protected:
  // Gives the stored number, or nothing when the key cannot be opened or the value cannot be read.
  // A missing marker and a registry failure therefore look the same to the tests.
  static std::optional<std::uint32_t> Marker(const WString& user) {
    try {
      registry::const_key markers;
      markers.open(platform::kHkeyCurrentUser, kMarkerKey);
      std::uint32_t number = 0;
      markers[u"UICreated_" + user].read(number);
      return number;
    } catch (const registry::error&) {
      return std::nullopt;
    }
  }

  static void SetMarker(const WString& user) {
    registry::key markers(platform::kHkeyCurrentUser, "Software\\Tarvik");
    markers[u"UICreated_" + user].write(std::uint32_t{1});
  }

  // Has to stand before registry_, whose initialiser uses its path; members are built in this
  // order and destroyed in reverse.
  TempDir dir_;
  ScopedVariable registry_{"PHOTOSCR_REGISTRY_HKCU", (dir_ / "hkcu.sqlite").string()};
};

// A file of up to 64 bytes, even an empty one, counts as an identifier, and nothing is touched,
// not even a missing marker. With no file or a longer one the marker decides: if it is set, things
// stay as they are, so a deleted file does not come back; if not, the marker and a new GUID are
// written.
TEST_F(UserIdentifierTest, FileAndMarkerRules) {
  enum FileAfter { kNewGuid, kUnchanged, kMissing };
  struct Case {
    const char* label;
    std::optional<std::string> fileBefore;  // nothing: no file
    bool markerBefore;
    FileAfter fileAfter;
    bool markerAfter;
  } cases[] = {
      {"nothing yet", std::nullopt, false, kNewGuid, true},
      {"file deleted after it was made", std::nullopt, true, kMissing, true},
      {"identifier present", "{00000000-0000-0000-0000-000000000000}", false, kUnchanged, false},
      {"64 bytes still count as present", std::string(64, 'x'), false, kUnchanged, false},
      {"an empty file counts as present", "", false, kUnchanged, false},
      {"65 bytes are replaced", std::string(65, 'x'), false, kNewGuid, true},
      {"65 bytes with the marker stay", std::string(65, 'x'), true, kUnchanged, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The rows share one registry database, so each gets its own user name and folder; otherwise a
    // marker left by one row would steer the next.
    const std::string n = std::to_string(index++);
    const WString user = u"user" + platform::WidenAscii(n);
    const std::filesystem::path roaming = dir_ / ("roaming" + n);
    const std::filesystem::path file = roaming / "Tarvik" / "ui";
    std::filesystem::create_directories(roaming);
    if (c.fileBefore) {
      std::filesystem::create_directories(file.parent_path());
      WriteFile(file, *c.fileBefore);
    }
    if (c.markerBefore) SetMarker(user);

    EnsureUserIdentifier(platform::Utf8ToWide(roaming.string()), user);

    switch (c.fileAfter) {
      case kNewGuid:
        EXPECT_TRUE(IsGuidText(ReadFile(file))) << ReadFile(file);
        break;
      case kUnchanged:
        EXPECT_EQ(ReadFile(file), *c.fileBefore);
        break;
      case kMissing:
        EXPECT_FALSE(std::filesystem::exists(file));
        break;
    }
    EXPECT_EQ(Marker(user), c.markerAfter ? std::optional<std::uint32_t>(1) : std::nullopt);
  }
}

TEST_F(UserIdentifierTest, MadeOnceThenLeftAlone) {
  // This folder does not exist yet, so the first call must create the whole path. It also passes a
  // trailing slash and the second does not, and both must reach the same file.
  const WString roaming = platform::Utf8ToWide((dir_ / "roaming").string());
  EnsureUserIdentifier(roaming + u"/", u"anna");
  const std::string first = ReadFile(dir_ / "roaming" / "Tarvik" / "ui");
  ASSERT_TRUE(IsGuidText(first)) << first;
  EnsureUserIdentifier(roaming, u"anna");
  EXPECT_EQ(ReadFile(dir_ / "roaming" / "Tarvik" / "ui"), first);
  // Another user of the same folder finds the file present and gets no marker.
  EnsureUserIdentifier(roaming, u"boris");
  EXPECT_EQ(Marker(u"boris"), std::nullopt);
}

TEST_F(UserIdentifierTest, FailuresLeaveTheMarkerOrTheFileOut) {
  // The marker is written first: a file that cannot be made stays missing for good.
  std::filesystem::create_directories(dir_ / "blocked" / "Tarvik" / "ui");
  EnsureUserIdentifier(platform::Utf8ToWide((dir_ / "blocked").string()), u"anna");
  EXPECT_EQ(Marker(u"anna"), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "blocked" / "Tarvik" / "ui"));

  // Without a roaming folder nothing is made at all.
  EnsureUserIdentifier(std::nullopt, u"boris");
  EnsureUserIdentifier(u"", u"boris");
  EXPECT_EQ(Marker(u"boris"), std::nullopt);

  // A registry that cannot be written abandons the step quietly: neither marker nor file.
  WriteFile(dir_ / "not-a-folder", "x");
  // The path runs through a regular file, so the database cannot be opened. This inner variable
  // overrides the one of the fixture until the test ends.
  ScopedVariable unwritable("PHOTOSCR_REGISTRY_HKCU", (dir_ / "not-a-folder" / "registry.sqlite").string());
  EnsureUserIdentifier(platform::Utf8ToWide((dir_ / "roaming").string()), u"carl");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "roaming" / "Tarvik" / "ui"));
  // The folder exists although marker and file do not, which fixes the order of the steps: folder,
  // marker, file.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "roaming" / "Tarvik"));
}

}  // namespace
