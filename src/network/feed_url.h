#pragma once
// Where the photo feeds are fetched from.

#include <cstdint>

#include "platform/text.h"

// The export host: the environment variable PHOTOSCR_EXPORT_HOST when set and not
// empty, else the build's setting. May carry a port ("127.0.0.1:8080").
[[nodiscard]] platform::WString ExportHost();

// The login's UTF-8 bytes with everything but ASCII letters, digits and "-._~"
// written as "%" and two upper-case hexadecimal digits.
[[nodiscard]] platform::WString PercentEncodeQueryValue(platform::WStringView value);

// Path and query of the feed of a list kind: 2 recent, 3 the user's (login
// encoded), anything else the popular feed.
[[nodiscard]] platform::WString FeedPath(std::int32_t kind, platform::WStringView login);

// The feed URL of a list kind on the export host (with the login for a user's feed).
[[nodiscard]] platform::WString ServiceFeedUrl(std::int32_t kind, platform::WStringView login);
