// Texts in the user's language from the module's string table: the build writes
// one table per language (tools/make_dialogs_rc), and LoadStringW takes the one
// of the user's UI language, the English one for a language the module lacks.
#include "platform/texts.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <string>

#include "texts_table.h"

namespace platform {

WStringView Localized(WStringView source) {
  for (std::size_t i = 0; i < std::size(kTextSources); ++i) {
    if (kTextSources[i] != source) continue;
    // With a zero length LoadStringW gives a read-only pointer into the resource itself.
    const wchar_t* text = nullptr;
    const int length = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(kFirstTextId + i),
                                   reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) return source;
    return WStringView(reinterpret_cast<const char16_t*>(text), static_cast<std::size_t>(length));
  }
  return source;
}

std::string_view LocalizedUtf8(std::string_view source) {
  static std::mutex mutex;
  static std::map<std::string, std::string, std::less<>> cache;
  const std::lock_guard lock(mutex);
  if (const auto found = cache.find(source); found != cache.end()) return found->second;
  const WString wide = Utf8ToWide(source);
  const WStringView localized = Localized(wide);
  if (localized == wide) return source;
  return cache.emplace(std::string(source), WideToUtf8(localized)).first->second;
}

std::string_view TextLanguage() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_RUSSIAN ? "ru" : "en";
}

}  // namespace platform
