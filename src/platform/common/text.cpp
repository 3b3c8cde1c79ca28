// UTF-8 and UTF-16 conversions and the ASCII helpers, the same on every platform.

#include "platform/text.h"

#include "platform/common/utf.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks the length by range, 1 to 4 bytes: U+20AC becomes E2 82 AC. Surrogates and values above
// U+10FFFF aren't checked here, so callers must pass valid code points.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(WString& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // The remaining 20 bits split into two halves of 10: U+1F600 leaves 0xF600, which gives D83D
    // DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Walks UTF-16 text, calling sink(code point, valid) for each character.
template <typename Sink>
void ForEachCodePoint(WStringView wide, Sink sink) {
  for (size_t i = 0; i < wide.size(); ++i) {
    char16_t u = wide[i];
    // A high surrogate counts only with a low one right after it. An unpaired one is reported
    // alone and the next unit is looked at afresh, so no following character is swallowed.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      sink(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(wide[i + 1]) - 0xDC00), true);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      sink(kReplacement, false);
    } else {
      sink(u, true);
    }
  }
}

}  // namespace

WString Utf8ToWide(std::string_view utf8) {
  WString out;
  // Enough for any input, because no sequence yields more UTF-16 units than it has bytes.
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // C0 and C1 could only start overlong forms, and F5 and up would exceed U+10FFFF; these and
    // stray continuation bytes get 0, which marks them invalid.
    int extra = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
    char32_t cp = extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    // The last continuation byte must lie inside the text, so a sequence cut off at the end is
    // invalid and the loop never reads past it.
    bool ok = extra > 0 && i + extra < utf8.size();
    for (int k = 1; ok && k <= extra; ++k) {
      unsigned char c = static_cast<unsigned char>(utf8[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms, encoded surrogates and values beyond U+10FFFF. Two-byte forms need
    // no test, as a lead of C2 or more already means at least 0x80.
    if (ok && ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      ok = false;
    }
    if (!ok) {
      out.push_back(static_cast<char16_t>(kReplacement));
      // Only one byte is skipped, so decoding resumes at the earliest point: E2 82 41 gives two
      // replacement characters and then "A".
      ++i;
      continue;
    }
    AppendUtf16(out, cp);
    i += extra + 1;
  }
  return out;
}

std::string WideToUtf8(WStringView wide) {
  std::string out;
  out.reserve(wide.size());
  ForEachCodePoint(wide, [&](char32_t cp, bool) { AppendUtf8(out, cp); });
  return out;
}

std::string Utf8WithQuestionMarks(WStringView wide) {
  std::string out;
  out.reserve(wide.size());
  ForEachCodePoint(wide, [&](char32_t cp, bool valid) {
    // The flag, not the value, decides: a genuine U+FFFD in the text is kept, and only an unpaired
    // surrogate turns into "?".
    if (valid) AppendUtf8(out, cp); else out.push_back('?');
  });
  return out;
}

WString WidenAscii(std::string_view text) {
  WString out;
  out.reserve(text.size());
  // Going through unsigned char stops sign extension where char is signed: byte E9 becomes 00E9,
  // not FFE9.
  for (char c : text) out.push_back(static_cast<unsigned char>(c));
  return out;
}

bool EqualsIgnoreCase(WStringView a, WStringView b) {
  if (a.size() != b.size()) return false;
  // Folds A to Z only, so accented letters that differ in case compare as different.
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace platform
