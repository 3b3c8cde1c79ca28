#pragma once
// Calls to the maker's updater (platform/updater_bus.h). Each is fire-and-forget:
// the updater's answer is not read, and every failure, including a missing
// updater, is absorbed without a log line. Main thread only.

#include <cstdint>
#include <string>

// Registers the program for updates from `feedUrl`: internal name, "winnt",
// feedUrl, "", major, minor, build, revision, -1 for a release else 0.
// Fills TEnvironment even when no updater is there.
void UpdaterRegisterApplication(const std::string& feedUrl) noexcept;

// Unregisters the program: internal name. Fills TEnvironment even when no updater is there.
void UpdaterUnregisterApplication() noexcept;

// Hands the updater a statistics address: internal name, address, number.
// TEnvironment is only consulted once the updater has been found.
void UpdaterPingStat(const std::string& address, std::int32_t number) noexcept;
