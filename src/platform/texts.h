#pragma once
// Texts in the user's language. The program's texts are written in the code in
// one language (the dialogs and messages in Russian, the command line's help in
// English); a catalogue per language translates the texts not written in it.
//
// Linux: the gettext catalogues (.mo) of domain "photoscr", the language picked
// from LANGUAGE, LC_ALL, LC_MESSAGES and LANG as gettext picks it, English when
// none of those has a catalogue. Windows: the module's string table in the
// user's UI language (English for a language the module has no table for).

#include <string_view>

#include "platform/text.h"

namespace platform {

// `source` in the user's language: its translation from the user's catalogue,
// or `source` itself when the catalogue has none (a text already in that
// language). A translation lives for the whole run; thread-safe.
[[nodiscard]] WStringView Localized(WStringView source);

// The same for 8-bit UTF-8 text.
[[nodiscard]] std::string_view LocalizedUtf8(std::string_view source);

// The language of the user's texts: "ru" or "en".
[[nodiscard]] std::string_view TextLanguage();

}  // namespace platform
