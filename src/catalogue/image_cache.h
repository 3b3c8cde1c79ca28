#pragma once
// Names of cached photo files. A name comes from a URL that a remote feed supplies
// and becomes a path in the image folder, so anything that could leave that folder
// or is not a plain file name gives the empty name (never cached, never queued).

#include <cstddef>

#include "platform/text.h"

// The longest file name that ext4 and NTFS take, counted in the units of the
// platform's file system (UTF-8 bytes on Linux, UTF-16 units on Windows).
inline constexpr std::size_t kMaxCacheFileNameLength = 255;

// The cache file name of a photo URL: the last part after "/" (or "\" when there is
// no "/"), cut before its last "_" when that lies inside it after its first
// character. Empty for an empty URL, one without separator or ending in one, and
// for a name starting with "." (the lock, partial files, "." and ".."), one of the
// storage's own list files ("current.xml", "previous.xml", "current_new.xml",
// "default.xml" in any letter case), a name with "/", "\", a control character or one of : * ? " < > |,
// a name ending in "." or " ", a device name of Windows (CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9 in any letter case, alone or before an extension), or one longer than
// kMaxCacheFileNameLength. The same names are refused on every platform, so a
// cache is the same wherever it is made.
[[nodiscard]] platform::WString CacheFileName(platform::WStringView url);

// name = CacheFileName(url); true when it is not empty and folder + name exists.
[[nodiscard]] bool IsInCache(platform::WStringView url, const platform::WString& folder,
                             platform::WString& name);
