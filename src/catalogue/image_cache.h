#pragma once
// Names of cached photo files. A name comes from a URL that a remote feed supplies
// and becomes a path in the image folder, so anything that could leave that folder
// or is not a plain file name gives the empty name (never cached, never queued).

#include <cstddef>

#include "platform/text.h"

// The longest file name that ext4 and NTFS take, counted in UTF-8 bytes.
inline constexpr std::size_t kMaxCacheFileNameBytes = 255;

// The cache file name of a photo URL: the last part after "/" (or "\" when there is
// no "/"), cut before its last "_" when that lies inside it after its first
// character. Empty for an empty URL, one without separator or ending in one, and
// for ".", "..", a name with "/", "\" or a control character, or one longer than
// kMaxCacheFileNameBytes.
[[nodiscard]] platform::WString CacheFileName(platform::WStringView url);

// name = CacheFileName(url); true when it is not empty and folder + name exists.
[[nodiscard]] bool IsInCache(platform::WStringView url, const platform::WString& folder,
                             platform::WString& name);
