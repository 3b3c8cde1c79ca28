#pragma once
// A URL split into its parts the way the Windows internet layer splits it, so the
// downloader accepts and refuses exactly the URLs it would.

#include <cstddef>
#include <cstdint>

#include "platform/status.h"
#include "platform/text.h"

// Longest URL part (host, user, password, path, extra) the split accepts: the
// 260-character buffers of the Windows layer, less the terminator.
inline constexpr std::size_t kMaxUrlPartLength = 259;

// Scheme numbers of the Windows layer.
inline constexpr int kSchemeFtp = 1;
inline constexpr int kSchemeGopher = 2;
inline constexpr int kSchemeHttp = 3;
inline constexpr int kSchemeHttps = 4;
inline constexpr int kSchemeFile = 5;
inline constexpr int kSchemeNews = 6;
inline constexpr int kSchemeMailto = 7;

// A part longer than its buffer.
inline constexpr platform::Status kErrorInsufficientBuffer = 122;

struct UrlParts {
  int scheme = 0;
  platform::WString host;
  std::uint16_t port = 0;  // the scheme's default when the URL names none
  platform::WString user;
  platform::WString password;
  platform::WString path;   // from the "/" after the host, up to "?" or "#"
  platform::WString extra;  // the "?" or "#" and everything after it
};

// Splits url; false with error set (12006 unknown or missing scheme, 12005 a
// malformed authority or port, 122 a part longer than kMaxUrlPartLength).
[[nodiscard]] bool CrackUrl(platform::WStringView url, UrlParts& parts, platform::Status& error);

// Where a user ("user" or "user:password" before the authority's last "@") stands
// in url, in every shape a URL comes in, accepted by CrackUrl or not:
// "http://u:pw@h/x", "http:\\u:pw@h/x", "//u:pw@h/x", "u:pw@h/x" (the last one
// only with a password, so that text with an "@" is no user). The authority ends
// where CrackUrl ends it, at the first "/", "?" or "#", and the last "@" in it
// counts: a password is never cut short.
struct UrlUserSpan {
  std::size_t start = 0;                          // the user's first character
  std::size_t at = 0;                             // the "@" after the user part
  std::size_t colon = platform::WString::npos;    // the ":" before a password, if any
};
[[nodiscard]] bool FindUrlUser(platform::WStringView url, UrlUserSpan& span);

// url for log lines: the password of its user part and the value of a "key" query
// parameter (an Immich shared link's key), if any, replaced by "***".
[[nodiscard]] platform::WString RedactUrlSecrets(platform::WStringView url);

// url without its user part and the "@" after it, for texts shown or saved.
[[nodiscard]] platform::WString WithoutUrlUser(platform::WStringView url);
