#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <string>

#include "xml/windows_1251.h"

namespace {

#ifdef _WIN32
// The system's own code page 1251, as an independent source of the standard table.
class Iconv {
 public:
  [[nodiscard]] bool ok() const { return true; }

  // The byte of `unit`, or '?' when it has none (no best-fit substitutes). Byte 0x98
  // has no character in the standard table; Windows alone gives it U+0098.
  char Convert(char16_t unit) {
    if (unit == 0x98) return '?';
    const wchar_t in = static_cast<wchar_t>(unit);
    char out[4];
    BOOL defaulted = FALSE;
    const int n = WideCharToMultiByte(1251, WC_NO_BEST_FIT_CHARS, &in, 1, out, sizeof out, nullptr, &defaulted);
    return n == 1 && !defaulted ? out[0] : '?';
  }
};
#else
// The C library's converter, as an independent source of the standard table.
class Iconv {
 public:
  Iconv() : handle_(iconv_open("CP1251", "UTF-16LE")) {}
  ~Iconv() {
    if (handle_ != reinterpret_cast<iconv_t>(-1)) iconv_close(handle_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  [[nodiscard]] bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // The byte of `unit`, or '?' when it has none.
  char Convert(char16_t unit) {
    char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    char out[4];
    char* in_ptr = in;
    char* out_ptr = out;
    std::size_t in_left = sizeof in;
    std::size_t out_left = sizeof out;
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(handle_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1) ||
        out_left != sizeof out - 1) {
      return '?';
    }
    return out[0];
  }

 private:
  iconv_t handle_;
};
#endif

TEST(Windows1251, MatchesTheStandardTable) {
  Iconv reference;
  ASSERT_TRUE(reference.ok());
  for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;  // halves of pairs: no character alone
    const auto u = static_cast<char16_t>(unit);
    ASSERT_EQ(static_cast<unsigned char>(xml::Windows1251FromUtf16(u)),
              static_cast<unsigned char>(reference.Convert(u)))
        << std::hex << unit;
  }
}

TEST(Windows1251, SurrogateHalvesHaveNoForm) {
  for (const char16_t unit : {u'\xD800', u'\xDBFF', u'\xDC00', u'\xDFFF'}) {
    EXPECT_EQ(xml::Windows1251FromUtf16(unit), '?');
  }
}

}  // namespace
