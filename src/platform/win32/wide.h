#pragma once
// The core's UTF-16 text handed to and taken from the wide Win32 functions:
// on Windows wchar_t is a UTF-16 unit, so only the pointer type changes.

#include <windows.h>

#include <string>

#include "platform/text.h"

namespace platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline const wchar_t* Wide(const WString& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

inline WString FromWide(const wchar_t* text, std::size_t length) {
  return WString(reinterpret_cast<const char16_t*>(text), length);
}

inline WString FromWide(const wchar_t* text) { return text == nullptr ? WString() : FromWide(text, wcslen(text)); }

inline std::wstring ToWString(WStringView text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

// Closes a registry key when the scope ends.
class KeyCloser {
 public:
  explicit KeyCloser(HKEY key) : key_(key) {}
  ~KeyCloser() { RegCloseKey(key_); }
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;

 private:
  HKEY key_;
};

}  // namespace platform::win32
