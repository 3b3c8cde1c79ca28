#pragma once
// UTF-16 code unit to Windows-1251 byte, as character references are decoded.

namespace xml {

// The Windows-1251 byte of `unit`: itself below 0x80, the Cyrillic upper half
// by the standard table, '?' for a unit that has no Windows-1251 form.
[[nodiscard]] char Windows1251FromUtf16(char16_t unit);

}  // namespace xml
