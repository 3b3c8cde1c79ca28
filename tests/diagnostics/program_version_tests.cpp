// The program's own version block carries the build's values: compiled in on
// Linux, read from the program file's VERSIONINFO resource on Windows.
#include <gtest/gtest.h>

#include "diagnostics/environment.h"
#include "diagnostics/version_block.h"

namespace {

TEST(EnvironmentRecordTest, ProgramBlockCarriesTheBuildConfiguration) {
  const auto block = ProgramVersionBlock();
  ASSERT_TRUE(block.has_value());
  const EnvironmentRecord record = MakeEnvironmentRecord(block, u"");
  EXPECT_EQ(record.internalName, PHOTOSCR_EXPECTED_INTERNAL_NAME);
  EXPECT_EQ(record.versionText, PHOTOSCR_EXPECTED_VERSION);
  EXPECT_EQ(record.isRelease, static_cast<bool>(PHOTOSCR_EXPECTED_RELEASE));
}

}  // namespace
