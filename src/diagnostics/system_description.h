#pragma once
// The readable description of the operating system for the log's start line.

#include "platform/system_info.h"
#include "platform/text.h"

// The description of `version`: built from the Windows facts when there are
// any, else the system's own text; empty when neither is known.
[[nodiscard]] platform::WString DescribeSystem(const platform::SystemVersion& version);

// The Windows description, e.g. "Microsoft Windows XP Professional Service Pack 2".
// Empty for an unknown platform, an unknown Windows 95-family version, and an
// NT system without the extended record whose ProductType cannot be read.
[[nodiscard]] platform::WString DescribeWindowsSystem(const platform::WindowsVersionInfo& info);
