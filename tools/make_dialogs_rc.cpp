// make_dialogs_rc: writes the text resources of the Windows build (resource
// script text, UTF-8) from the portable dialog templates and the English
// catalogue, so the settings dialog, the please-wait window and the messages
// have one source on every platform: dialogs 129 and 211 and a string table
// once in Russian (the texts as written) and once in English. Also writes the
// list of the string table's source texts for the program's lookup. Built and
// run on the build machine; fails when a dialog text has no English translation.
//
//   make_dialogs_rc OUTPUT.rc OUTPUT_TABLE.h en.po

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config_dialog/dialog_templates.h"

namespace {

using platform::ControlKind;
using platform::DialogControl;
using platform::DialogTemplate;

// Character set of the dialog font (Cyrillic), for the captioned dialog whose
// texts are Russian; the captionless window and the English dialogs use the default set.
constexpr int kCyrillicCharset = 204;
constexpr int kDefaultCharset = 1;

// The string table: 1 is the screensaver's name in the display settings, the
// catalogue's texts follow from kFirstTextId in the catalogue's order.
constexpr int kNameStringId = 1;
constexpr int kFirstTextId = 1000;
constexpr char16_t kProductName[] = u"Тарвик.Люметта";

// A language block of the resource script, with the texts it shows.
struct Language {
  const char* statement;  // the LANGUAGE statement
  bool russian;
  std::map<std::u16string, std::u16string> translations;  // empty for the texts as written
};

// UTF-8 to UTF-16 for the catalogue's texts (well-formed UTF-8 from msgfmt's check).
std::u16string Wide(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
    i += extra + 1;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// A PO string literal's content with its escapes resolved.
std::string Unescaped(const std::string& line) {
  const std::size_t open = line.find('"');
  const std::size_t close = line.rfind('"');
  std::string out;
  for (std::size_t i = open + 1; open != std::string::npos && i < close; ++i) {
    if (line[i] == '\\' && i + 1 < close) {
      const char next = line[++i];
      out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    } else {
      out += line[i];
    }
  }
  return out;
}

// The msgid and msgstr pairs of a PO file, in its order; the header (empty msgid) left out.
std::vector<std::pair<std::u16string, std::u16string>> ReadCatalogue(const char* path, bool& ok) {
  std::ifstream in(path);
  ok = static_cast<bool>(in);
  std::vector<std::pair<std::string, std::string>> entries;
  std::string line;
  std::string* current = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("msgid ", 0) == 0) {
      entries.emplace_back(Unescaped(line), "");
      current = &entries.back().first;
    } else if (line.rfind("msgstr ", 0) == 0 && !entries.empty()) {
      current = &entries.back().second;
      *current = Unescaped(line);
    } else if (line.rfind("\"", 0) == 0 && current != nullptr) {
      *current += Unescaped(line);
    } else {
      current = nullptr;
    }
  }
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  for (const auto& [id, text] : entries) {
    if (!id.empty()) pairs.emplace_back(Wide(id), Wide(text));
  }
  return pairs;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A resource-script string literal: UTF-8, a double quote doubled.
std::string Quoted(platform::WStringView text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c == U'"') out += '"';
    AppendUtf8(out, c);
  }
  return out + "\"";
}

struct ClassAndStyle {
  const char* windowClass;
  std::string style;
};

ClassAndStyle ClassOf(const DialogControl& control) {
  switch (control.kind) {
    case ControlKind::kPushButton:
      return {"Button", "BS_PUSHBUTTON | WS_TABSTOP"};
    case ControlKind::kDefaultPushButton:
      return {"Button", "BS_DEFPUSHBUTTON | WS_TABSTOP"};
    case ControlKind::kAutoRadioButton:
      // The dialog manager's tab stop of a radio group is its first button.
      return {"Button", control.startsGroup ? "BS_AUTORADIOBUTTON | WS_TABSTOP" : "BS_AUTORADIOBUTTON"};
    case ControlKind::kAutoCheckBox:
      return {"Button", "BS_AUTOCHECKBOX | WS_TABSTOP"};
    case ControlKind::kEdit:
      return {"Edit", "ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP"};
    case ControlKind::kPasswordEdit:
      return {"Edit", "ES_LEFT | ES_AUTOHSCROLL | ES_PASSWORD | WS_BORDER | WS_TABSTOP"};
    case ControlKind::kListBox:
      // A click selects or deselects a line, in the order given.
      return {"ListBox", "LBS_MULTIPLESEL | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP"};
    case ControlKind::kTrackbar:
      return {"msctls_trackbar32", "TBS_HORZ | TBS_AUTOTICKS | TBS_NOTICKS | WS_TABSTOP"};
    case ControlKind::kGroupBox:
      return {"Button", "BS_GROUPBOX"};
    case ControlKind::kStatic:
      return {"Static", "SS_LEFT"};
  }
  return {"Static", "SS_LEFT"};
}

// A text of the templates in `language`; a missing English translation is an error.
std::u16string Translated(const Language& language, platform::WStringView text, bool& ok) {
  if (language.russian || text.empty() || text == u"OK") return std::u16string(text);
  const auto found = language.translations.find(std::u16string(text));
  if (found != language.translations.end() && !found->second.empty()) return found->second;
  std::fprintf(stderr, "make_dialogs_rc: no English text in the catalogue for %s\n",
               Quoted(text).c_str());
  ok = false;
  return std::u16string(text);
}

std::string Dialog(const DialogTemplate& dialog, const Language& language, bool& ok) {
  const bool captioned = !dialog.caption.empty();
  std::string out = std::to_string(dialog.resourceId) + " DIALOGEX 0, 0, " + std::to_string(dialog.width) + ", " +
                    std::to_string(dialog.height) + "\n";
  if (captioned) {
    out += "STYLE DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU\n";
    out += "EXSTYLE WS_EX_CONTROLPARENT\n";
    out += "CAPTION " + Quoted(Translated(language, dialog.caption, ok)) + "\n";
  } else {
    out += "STYLE DS_SETFONT | DS_MODALFRAME | WS_POPUP\n";
  }
  out += "FONT 8, \"MS Shell Dlg\", 0, 0, " + std::to_string(captioned && language.russian ? kCyrillicCharset : kDefaultCharset) + "\n";
  out += "BEGIN\n";
  bool afterRadio = false;
  for (const DialogControl& control : dialog.controls) {
    ClassAndStyle kind = ClassOf(control);
    // A radio group runs from a button that starts one to the next control that
    // is not a radio button: that control starts the next group.
    const bool radio = control.kind == ControlKind::kAutoRadioButton;
    if (control.startsGroup || (afterRadio && !radio)) kind.style += " | WS_GROUP";
    if (control.disabled) kind.style += " | WS_DISABLED";
    afterRadio = radio;
    out += "  CONTROL " + Quoted(Translated(language, control.text, ok)) + ", " + std::to_string(control.id) + ", \"" + kind.windowClass +
           "\", " + kind.style + ", " + std::to_string(control.x) + ", " + std::to_string(control.y) + ", " +
           std::to_string(control.width) + ", " + std::to_string(control.height) + "\n";
  }
  out += "END\n\n";
  return out;
}

// The string table of `language`: the name, then every catalogue text.
std::string StringTable(const Language& language,
                        const std::vector<std::pair<std::u16string, std::u16string>>& texts, bool& ok) {
  std::string out = "STRINGTABLE\nBEGIN\n";
  out += "  " + std::to_string(kNameStringId) + ", " + Quoted(Translated(language, kProductName, ok)) + "\n";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::u16string& text = language.russian ? texts[i].first : texts[i].second;
    out += "  " + std::to_string(kFirstTextId + static_cast<int>(i)) + ", " + Quoted(text) + "\n";
  }
  return out + "END\n\n";
}

// A C++ string literal's content: UTF-8, a double quote and a backslash escaped.
std::string CppQuoted(platform::WStringView text) {
  std::string rc = Quoted(text);
  std::string out = "\"";
  for (std::size_t i = 1; i + 1 < rc.size(); ++i) {
    if (rc[i] == '"') ++i;  // the resource script's doubled quote
    if (rc[i] == '"' || rc[i] == '\\') out += '\\';
    out += rc[i];
  }
  return out + "\"";
}

// The lookup table of the program: the source texts of the string table in order.
std::string TextTable(const std::vector<std::pair<std::u16string, std::u16string>>& texts) {
  std::string out =
      "// Generated by tools/make_dialogs_rc from resources/texts/en.po; do not edit.\n"
      "#pragma once\n#include <string_view>\n\n"
      "inline constexpr int kFirstTextId = " + std::to_string(kFirstTextId) + ";\n"
      "inline constexpr std::u16string_view kTextSources[] = {\n";
  for (const auto& text : texts) out += "    u" + CppQuoted(text.first) + ",\n";
  if (texts.empty()) out += "    u\"\",\n";
  return out + "};\n";
}

bool Write(const char* path, const std::string& text) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::perror(path);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) {
    std::perror(path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_dialogs_rc OUTPUT.rc OUTPUT_TABLE.h en.po\n");
    return 2;
  }
  bool ok = true;
  const auto texts = ReadCatalogue(argv[3], ok);
  if (!ok) {
    std::perror(argv[3]);
    return 1;
  }
  Language russian{"LANGUAGE LANG_RUSSIAN, SUBLANG_DEFAULT", true, {}};
  Language english{"LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US", false, {}};
  for (const auto& [source, translation] : texts) english.translations.emplace(source, translation);
  std::string text =
      "// Generated by tools/make_dialogs_rc from src/config_dialog/dialog_templates.cpp and\n"
      "// resources/texts/en.po; do not edit.\n\n";
  for (const Language* language : {&russian, &english}) {
    text += std::string(language->statement) + "\n\n";
    text += Dialog(config_dialog::MainDialogTemplate(), *language, ok);
    text += Dialog(config_dialog::StatusDialogTemplate(), *language, ok);
    text += StringTable(*language, texts, ok);
  }
  if (!ok) return 1;
  return Write(argv[1], text) && Write(argv[2], TextTable(texts)) ? 0 : 1;
}
