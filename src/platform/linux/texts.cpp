// Texts in the user's language from the gettext catalogues (.mo files) of domain
// "photoscr". The catalogues are read here rather than through libintl: the
// dialogs' texts are written in Russian, so libintl, which falls back to the
// text as written, would show Russian to everyone whose language has no
// catalogue, and it ignores a catalogue unless the user's locale is installed.

#include "platform/texts.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

constexpr char kDomain[] = "photoscr";
constexpr std::uint32_t kMoMagic = 0x950412de;
// A catalogue larger than this is not ours; it is not read.
constexpr std::size_t kMaxCatalogueBytes = 4 << 20;

struct Catalogue {
  std::string language = "en";
  std::unordered_map<std::string, std::string> utf8;
  std::unordered_map<WString, WString> wide;
};

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > kMaxCatalogueBytes) return std::nullopt;
  return bytes;
}

// The original-to-translation pairs of a .mo file; the header entry (empty
// original) and plural forms' extra translations are left out. Nothing from a
// file that is not a well-formed catalogue.
std::unordered_map<std::string, std::string> ParseMo(const std::string& bytes) {
  std::unordered_map<std::string, std::string> pairs;
  if (bytes.size() < 20) return pairs;
  auto word = [&](std::size_t at, bool swap) -> std::optional<std::uint32_t> {
    if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return swap ? __builtin_bswap32(value) : value;
  };
  const bool swap = *word(0, false) != kMoMagic;
  if (*word(0, swap) != kMoMagic) return pairs;
  const std::uint32_t count = *word(8, swap);
  const std::uint32_t originals = *word(12, swap);
  const std::uint32_t translations = *word(16, swap);
  auto text = [&](std::uint32_t table, std::uint32_t i) -> std::optional<std::string> {
    const auto length = word(std::size_t{table} + 8 * std::size_t{i}, swap);
    const auto offset = word(std::size_t{table} + 8 * std::size_t{i} + 4, swap);
    if (!length || !offset || *offset > bytes.size() || bytes.size() - *offset <= *length) return std::nullopt;
    std::string value = bytes.substr(*offset, *length);
    if (const std::size_t nul = value.find('\0'); nul != std::string::npos) value.resize(nul);
    return value;
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto original = text(originals, i);
    const auto translation = text(translations, i);
    if (!original || !translation) return {};
    if (!original->empty() && !translation->empty()) pairs.emplace(*original, *translation);
  }
  return pairs;
}

// The folders that may hold catalogues: PHOTOSCR_LOCALEDIR, "locale" beside the
// program (a build tree), the installed one.
std::vector<std::string> CatalogueFolders() {
  std::vector<std::string> folders;
  if (const char* dir = std::getenv("PHOTOSCR_LOCALEDIR"); dir != nullptr && *dir != '\0') folders.emplace_back(dir);
  std::string exe(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", exe.data(), exe.size());
  if (length > 0 && static_cast<std::size_t>(length) < exe.size()) {
    exe.resize(static_cast<std::size_t>(length));
    if (const std::size_t slash = exe.rfind('/'); slash != std::string::npos) {
      folders.push_back(exe.substr(0, slash) + "/locale");
    }
  }
  folders.emplace_back(PHOTOSCR_LOCALEDIR);
  return folders;
}

// The user's languages in gettext's order: the LANGUAGE list (ignored under the
// "C" locale), then the first of LC_ALL, LC_MESSAGES and LANG that is set.
std::vector<std::string> PreferredLanguages() {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  std::vector<std::string> languages;
  const char* list = std::getenv("LANGUAGE");
  if (list != nullptr && !locale.empty() && locale != "C" && locale != "POSIX") {
    std::string entries = list;
    for (std::size_t start = 0; start <= entries.size();) {
      std::size_t end = entries.find(':', start);
      if (end == std::string::npos) end = entries.size();
      if (end > start) languages.push_back(entries.substr(start, end - start));
      start = end + 1;
    }
  }
  if (!locale.empty()) languages.push_back(locale);
  return languages;
}

// "ru_RU.UTF-8@mod" is looked up as "ru_RU", then "ru".
std::vector<std::string> CatalogueNames(const std::string& language) {
  std::string name = language.substr(0, language.find_first_of(".@"));
  std::vector<std::string> names;
  if (name.empty() || name == "C" || name == "POSIX") return names;
  names.push_back(name);
  if (const std::size_t underscore = name.find('_'); underscore != std::string::npos) {
    names.push_back(name.substr(0, underscore));
  }
  return names;
}

Catalogue LoadCatalogue() {
  const std::vector<std::string> folders = CatalogueFolders();
  auto find = [&](const std::string& name) -> std::optional<std::string> {
    for (const std::string& folder : folders) {
      if (auto bytes = ReadFile(folder + "/" + name + "/LC_MESSAGES/" + kDomain + ".mo")) return bytes;
    }
    return std::nullopt;
  };
  Catalogue catalogue;
  std::optional<std::string> bytes;
  for (const std::string& language : PreferredLanguages()) {
    for (const std::string& name : CatalogueNames(language)) {
      if ((bytes = find(name))) {
        catalogue.language = name.substr(0, 2) == "ru" ? "ru" : "en";
        break;
      }
    }
    if (bytes) break;
  }
  if (!bytes) bytes = find("en");
  if (bytes) catalogue.utf8 = ParseMo(*bytes);
  for (const auto& [original, translation] : catalogue.utf8) {
    catalogue.wide.emplace(Utf8ToWide(original), Utf8ToWide(translation));
  }
  return catalogue;
}

const Catalogue& UserCatalogue() {
  static const Catalogue catalogue = LoadCatalogue();
  return catalogue;
}

}  // namespace

WStringView Localized(WStringView source) {
  const auto& wide = UserCatalogue().wide;
  const auto found = wide.find(WString(source));
  return found == wide.end() ? source : WStringView(found->second);
}

std::string_view LocalizedUtf8(std::string_view source) {
  const auto& utf8 = UserCatalogue().utf8;
  const auto found = utf8.find(std::string(source));
  return found == utf8.end() ? source : std::string_view(found->second);
}

std::string_view TextLanguage() { return UserCatalogue().language; }

}  // namespace platform
