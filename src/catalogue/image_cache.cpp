#include "catalogue/image_cache.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "catalogue/collection.h"
#include "catalogue/photo_source.h"
#include "platform/files.h"

namespace {

// The separators of a native path: "/" here, "\\" and "/" on Windows.
template <typename Char>
constexpr Char kNativeSeparators[] = {Char('/'), Char(std::filesystem::path::preferred_separator), Char(0)};

// Characters no cache name holds: the separators.
constexpr platform::WStringView kSeparators = u"/\\";

// The name with each character the system forbids in a file name, and then each
// "%", written as "%" and two hex digits; a name without such a character stays
// as it is.
platform::WString EscapeForbidden(platform::WStringView name) {
  const platform::WStringView forbidden = platform::ForbiddenNameCharacters();
  if (forbidden.empty() || name.find_first_of(forbidden) == platform::WStringView::npos) {
    return platform::WString(name);
  }
  constexpr char16_t kHex[] = u"0123456789ABCDEF";
  platform::WString escaped;
  for (char16_t c : name) {
    if (c == u'%' || forbidden.find(c) != platform::WStringView::npos) {
      escaped += {u'%', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices on Windows, whatever follows
// them after a dot and in any letter case ("con.jpg" opens the console).
bool IsDeviceName(platform::WStringView name) {
  // Without a dot, find gives npos and substr takes the whole name. Blanks before the dot are
  // dropped next, so "con .jpg" is also caught.
  platform::WStringView stem = name.substr(0, name.find(u'.'));
  while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
  platform::WString upper;
  for (char16_t c : stem) upper.push_back(Upper(c));
  if (upper == u"CON" || upper == u"PRN" || upper == u"AUX" || upper == u"NUL") return true;
  // The length test lets longer names through: "COM1.jpg" is refused, "COM10.jpg" is not.
  return upper.size() == 4 && (upper.starts_with(u"COM") || upper.starts_with(u"LPT")) && upper[3] >= u'1' &&
         upper[3] <= u'9';
}

// The files the storage keeps beside the photos; a photo of the same name would
// replace one or be deleted with it.
constexpr platform::WStringView kOwnFileNames[] = {u"current.xml", u"previous.xml", u"current_new.xml",
                                                   u"default.xml"};

bool IsOwnFileName(platform::WStringView name) {
  // Names starting with a dot are the lock and the partial files of downloads and
  // lists; the others in any letter case, which Windows takes for the same file.
  if (name.starts_with(u'.')) return true;
  return std::any_of(std::begin(kOwnFileNames), std::end(kOwnFileNames),
                     [name](platform::WStringView own) { return platform::EqualsIgnoreCase(name, own); });
}

bool IsSafeFileName(platform::WStringView name) {
  if (name.empty() || IsOwnFileName(name)) return false;
  for (char16_t c : name) {
    if (c < 0x20 || c == 0x7F || kSeparators.find(c) != platform::WStringView::npos) return false;
  }
  // Windows drops a trailing dot or blank, so the file would get another name.
  if (name.back() == u'.' || name.back() == u' ') return false;
  if (IsDeviceName(name)) return false;
  return platform::NativeNameLength(name) <= kMaxCacheFileNameLength;
}

}  // namespace

platform::WString CacheFileName(platform::WStringView url) {
  if (url.empty()) return {};
  std::size_t separator = url.rfind(u'/');
  if (separator == platform::WStringView::npos) separator = url.rfind(u'\\');
  if (separator == platform::WStringView::npos || separator + 1 == url.size()) return {};
  const std::size_t start = separator + 1;
  const std::size_t underscore = url.rfind(u'_');
  platform::WStringView name = url.substr(start);
  if (underscore != platform::WStringView::npos && underscore > start) {
    name = url.substr(start, underscore - start);
  }
  platform::WString escaped = EscapeForbidden(name);
  return IsSafeFileName(escaped) ? escaped : platform::WString();
}

bool IsCacheFileName(platform::WStringView name) { return IsSafeFileName(name); }

platform::WString DistinctCacheFileName(platform::WStringView url) {
  const platform::WString name = CacheFileName(url);
  if (name.empty()) return {};
  // FNV-1a over the URL's units: the same URL gives the same name in every process.
  std::uint32_t hash = 2166136261u;
  for (char16_t c : url) hash = (hash ^ c) * 16777619u;
  constexpr char16_t kHex[] = u"0123456789abcdef";
  platform::WString tag = u"~";
  for (int shift = 28; shift >= 0; shift -= 4) tag.push_back(kHex[(hash >> shift) & 0xF]);
  const std::size_t dot = name.rfind(u'.');
  platform::WString distinct = name;
  distinct.insert(dot == platform::WString::npos || dot == 0 ? name.size() : dot, tag);
  return IsSafeFileName(distinct) ? distinct : platform::WString();
}

namespace {

// One letter to lower case, for the scripts FoldNameCase covers.
char16_t FoldLetter(char16_t c) {
  const auto pairFolded = [c](bool upperIsEven) {
    return static_cast<char16_t>((c % 2 == 0) == upperIsEven ? c + 1 : c);
  };
  if ((c >= u'A' && c <= u'Z') || (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7)) return static_cast<char16_t>(c + 0x20);
  if (c < 0x0100) return c;
  // Latin Extended-A: pairs of capital and small letter, "İ", "ı", "ĸ", "ŉ" and "ſ" aside.
  if ((c <= 0x012F) || (c >= 0x0132 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177)) return pairFolded(true);
  if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E)) return pairFolded(false);
  if (c == 0x0178) return 0x00FF;
  if (c < 0x0370) return c;
  // Greek: the capitals with a tonos, the plain capitals and the final sigma.
  if (c == 0x0386) return 0x03AC;
  if (c >= 0x0388 && c <= 0x038A) return static_cast<char16_t>(c + 0x25);
  if (c == 0x038C) return 0x03CC;
  if (c == 0x038E || c == 0x038F) return static_cast<char16_t>(c + 0x3F);
  if ((c >= 0x0391 && c <= 0x03A1) || (c >= 0x03A3 && c <= 0x03AB)) return static_cast<char16_t>(c + 0x20);
  if (c == 0x03C2) return 0x03C3;
  if (c < 0x0400) return c;
  // Cyrillic and Cyrillic Supplement.
  if (c <= 0x040F) return static_cast<char16_t>(c + 0x50);
  if (c <= 0x042F) return static_cast<char16_t>(c + 0x20);
  if ((c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) || (c >= 0x04D0 && c <= 0x052F)) {
    return pairFolded(true);
  }
  if (c == 0x04C0) return 0x04CF;
  if (c >= 0x04C1 && c <= 0x04CE) return pairFolded(false);
  return c;
}

}  // namespace

platform::WString FoldNameCase(platform::WStringView name) {
  platform::WString folded(name);
  for (char16_t& c : folded) c = FoldLetter(c);
  return folded;
}

platform::WString ItemCacheName(const CItem& item) {
  if (item.ready) return item.location;
  return item.distinctName ? DistinctCacheFileName(item.location) : CacheFileName(item.location);
}

platform::WString CCollection::CacheNameOf(const CItem& item) const {
  if (namer == nullptr) return ItemCacheName(item);
  return item.ready ? item.location : namer->CacheName(item.url);
}

namespace {

// FNV-1a over a name's UTF-8 bytes.
std::uint32_t NameHash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

// The last part of a native path, as the directory iterator gives it.
template <typename Char>
std::basic_string_view<Char> LastPart(const std::basic_string<Char>& path) {
  const std::basic_string_view<Char> view(path);
  const std::size_t separator = view.find_last_of(std::basic_string_view<Char>(kNativeSeparators<Char>));
  return separator == std::basic_string_view<Char>::npos ? view : view.substr(separator + 1);
}

template <typename Char>
bool IsAscii(std::basic_string_view<Char> text) {
  return std::all_of(text.begin(), text.end(), [](Char c) { return static_cast<std::uint32_t>(c) < 0x80; });
}

// Appends the native name (UTF-8 bytes here, UTF-16 units on Windows) in UTF-8; most
// names are ASCII and are copied unit by unit.
template <typename Char>
void AppendUtf8(std::string& out, std::basic_string_view<Char> name) {
  if constexpr (sizeof(Char) == sizeof(char)) {
    out.append(name);
  } else {
    static_assert(sizeof(Char) == sizeof(char16_t));
    if (IsAscii(name)) {
      for (Char c : name) out.push_back(static_cast<char>(c));
      return;
    }
    out += platform::WideToUtf8(platform::WStringView(reinterpret_cast<const char16_t*>(name.data()), name.size()));
  }
}

}  // namespace

FolderListing::FolderListing(const platform::WString& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(platform::NativePath(folder), error), end; !error && it != end;
       it.increment(error)) {
    starts_.push_back(static_cast<std::uint32_t>(names_.size()));
    AppendUtf8(names_, LastPart(it->path().native()));
    names_.push_back('\0');
  }
  // At most half the slots taken, so a probe ends after a few steps.
  std::size_t slots = 16;
  while (slots < 2 * starts_.size()) slots *= 2;
  slots_.assign(slots, 0);
  for (std::size_t index = 0; index < starts_.size(); ++index) {
    std::size_t slot = NameHash(Utf8Name(index)) & (slots - 1);
    while (slots_[slot] != 0) slot = (slot + 1) & (slots - 1);
    slots_[slot] = static_cast<std::uint32_t>(index + 1);
  }
}

std::string_view FolderListing::Utf8Name(std::size_t index) const {
  return std::string_view(names_.data() + starts_[index]);
}

platform::WString FolderListing::Name(std::size_t index) const { return platform::Utf8ToWide(Utf8Name(index)); }

std::size_t FolderListing::Find(platform::WStringView name) const {
  if (!IsAscii(name)) return FindUtf8(platform::WideToUtf8(name));
  // An ASCII name (most are) is looked up without a conversion of its own.
  char bytes[kMaxCacheFileNameLength + 1];
  if (name.size() >= sizeof bytes) return size();
  for (std::size_t i = 0; i < name.size(); ++i) bytes[i] = static_cast<char>(name[i]);
  return FindUtf8(std::string_view(bytes, name.size()));
}

std::size_t FolderListing::FindUtf8(std::string_view name) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = NameHash(name) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const std::size_t index = slots_[slot] - 1;
    if (Utf8Name(index) == name) return index;
  }
  return size();
}

bool IsInCache(platform::WStringView url, const platform::WString& folder,
               platform::WString& name) {
  name = CacheFileName(url);
  // The two strings are joined as they are, so folder must end with a separator. name stays filled
  // when the file does not exist.
  return !name.empty() && platform::FileExists(folder + name);
}

bool CCollection::HasReadyAhead(int n) const {
  const std::size_t k = std::min(static_cast<std::size_t>(n < 0 ? 0 : n), static_cast<std::size_t>(items.size()));
  if (k == 0) return true;
  // The walk never changes the list: it reads the records, not items made of them.
  auto next = [this](Position it) {
    ++it;
    return it == items.end() ? items.begin() : it;
  };
  Position it = showPos;
  const Position stop = downloadPos;
  if (it == stop) {
    if (it == items.end()) it = items.begin();
    for (std::size_t i = 0; i < k; ++i, it = next(it)) {
      if (!items.Ready(it.index())) return false;
    }
    return true;
  }
  std::size_t count = 0;
  for (;;) {
    if (it == items.end()) {
      it = items.begin();
      if (it == stop) break;
    }
    if (items.Ready(it.index()) || pending.count(items.CacheName(it.index())) != 0) {
      if (++count >= k) return true;
    } else {
      break;
    }
    ++it;
    if (it == stop) break;
  }
  return count >= k;
}

bool CCollection::MarkDownloaded(const CItem& item) {
  auto entry = pending.find(item.location);
  if (entry == pending.end()) return false;
  const Position position = entry->second;
  pending.erase(entry);
  if (position == items.end()) return false;
  items.SetState(position.index(), true, item.location);
  ++readyCount;
  return true;
}

void CCollection::CollectReadyNames(std::set<platform::WString>& names) const {
  for (std::uint32_t index = 0; index < items.size(); ++index) {
    if (items.Ready(index)) names.insert(items.Location(index));
  }
}

void CCollection::CollectNames(std::set<platform::WString>& names) const {
  for (std::uint32_t index = 0; index < items.size(); ++index) {
    platform::WString name = items.CacheName(index);
    if (!name.empty()) names.insert(std::move(name));
  }
}

void CCollection::DeleteUnusedFiles(const platform::WString& folder,
                                    const std::set<platform::WString>& keep) const {
  for (std::uint32_t index = 0; index < items.size(); ++index) {
    const platform::WString name = items.CacheName(index);
    if (name.empty() || keep.count(name) != 0) continue;
    std::error_code ignored;
    std::filesystem::remove(platform::NativePath(folder + name), ignored);
  }
}
