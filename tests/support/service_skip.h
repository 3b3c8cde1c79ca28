#pragma once
// Tests that need a service (an X server, a session bus) skip when it is missing,
// so a developer without one sees them as skipped. The project's test command
// starts every service and sets PHOTOSCR_REQUIRE_SERVICES: there a missing service
// is a fault of the run, and the test fails instead of passing unnoticed.

#include <gtest/gtest.h>

#include <cstdlib>

namespace test_support {

// True when the test command asks that no test skip for want of a service.
inline bool ServicesRequired() {
  const char* value = std::getenv("PHOTOSCR_REQUIRE_SERVICES");
  return value != nullptr && *value != '\0' && *value != '0';
}

}  // namespace test_support

// Skips the current test with `reason`, or fails it when services are required.
// One statement that returns from the enclosing function, like GTEST_SKIP (which
// it is, outside the test command), so it may follow an unbraced if.
#define PHOTOSCR_SKIP_WITHOUT_SERVICE(reason)                                           \
  return GTEST_MESSAGE_(test_support::ServicesRequired()                              \
                            ? "a service the test needs is missing and "            \
                              "PHOTOSCR_REQUIRE_SERVICES is set"                    \
                            : "",                                                   \
                        test_support::ServicesRequired()                              \
                            ? ::testing::TestPartResult::kFatalFailure              \
                            : ::testing::TestPartResult::kSkip)                     \
         << reason
