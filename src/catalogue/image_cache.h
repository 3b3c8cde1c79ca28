#pragma once
// Names of cached photo files. A name comes from a URL that a remote feed supplies
// and becomes a path in the image folder, so anything that could leave that folder
// or is not a plain file name gives the empty name (never cached, never queued).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

// The longest file name that ext4 and NTFS take, counted in the units of the
// platform's file system (UTF-8 bytes on Linux, UTF-16 units on Windows).
inline constexpr std::size_t kMaxCacheFileNameLength = 255;

// The cache file name of a photo URL: the last part after "/" (or "\" when there is
// no "/"), cut before its last "_" when that lies inside it after its first
// character. Where the system forbids some characters in a file name (Windows:
// : * ? " < > |), each of them, and then each "%", is written as "%" and two hex
// digits. Empty for an empty URL, one without separator or ending in one, and
// for a name starting with "." (the lock, partial files, "." and ".."), one of the
// storage's own list files ("current.xml", "previous.xml", "current_new.xml",
// "default.xml" in any letter case), a name with "\" or a control character,
// a name ending in "." or " ", a device name of Windows (CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9 in any letter case, alone or before an extension), or one longer than
// kMaxCacheFileNameLength. These names are refused on every platform.
[[nodiscard]] platform::WString CacheFileName(platform::WStringView url);

// True when CacheFileName can give the name: not one of the storage's own files.
[[nodiscard]] bool IsCacheFileName(platform::WStringView name);

// CacheFileName(url) with "~" and eight hex digits of a hash of the whole URL
// before its extension ("photo.jpg" becomes "photo~1a2b3c4d.jpg"): the name of a
// photo whose ordinary name another photo of its list already has in a letter case
// of its own. Empty where CacheFileName is, or when the longer name is too long.
[[nodiscard]] platform::WString DistinctCacheFileName(platform::WStringView url);

// The name with its letters in one case, as a file system that ignores letter case
// compares names: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters go
// to lower case one for one ("Фото" and "фото" fold alike, "ß" stays "ß", so it
// never matches "ss"); every other character stays as it is.
[[nodiscard]] platform::WString FoldNameCase(platform::WStringView name);

class CItem;
// The cache file name of a list item: its location once it is cached, else the
// name its URL (its location) gives, distinct or not.
[[nodiscard]] platform::WString ItemCacheName(const CItem& item);

// The names of the entries of a folder, read at once and held compactly (one UTF-8
// buffer, and a hash table of offsets into it): a look-up per photo without one at
// the disk, and without sorting the folder's names first.
class FolderListing {
 public:
  // Empty when the folder cannot be read.
  explicit FolderListing(const platform::WString& folder);
  [[nodiscard]] std::size_t size() const { return starts_.size(); }
  // The name at index, in the order the folder gave the names.
  [[nodiscard]] platform::WString Name(std::size_t index) const;
  // The index of the name, or size() when the folder has no entry of that name.
  [[nodiscard]] std::size_t Find(platform::WStringView name) const;

 private:
  [[nodiscard]] std::string_view Utf8Name(std::size_t index) const;
  [[nodiscard]] std::size_t FindUtf8(std::string_view name) const;

  std::string names_;                  // every name in UTF-8, each followed by a zero
  std::vector<std::uint32_t> starts_;  // where each begins
  std::vector<std::uint32_t> slots_;   // open addressing: index + 1 of a name, 0 for a free slot
};

// name = CacheFileName(url); true when it is not empty and folder + name exists.
[[nodiscard]] bool IsInCache(platform::WStringView url, const platform::WString& folder,
                             platform::WString& name);
