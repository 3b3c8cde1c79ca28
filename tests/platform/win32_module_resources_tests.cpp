// The Windows module's own resources: the pictures and the icon read back as the
// files they came from, the version block and name, and dialogs 129 and 211 as
// compiled match the portable templates control by control.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config_dialog/dialog_templates.h"
#include "resources/resources.h"

namespace {

// Reads a file of the resources directory whole: below PHOTOSCR_SOURCE_DIR, or below the current
// directory when that variable is unset. Binary mode keeps the Windows runtime from altering line
// ends. A file that cannot be opened gives an empty vector instead of an error, so the caller must
// assert that it got something before comparing.
std::vector<std::uint8_t> SourceFile(const std::string& name) {
  const char* top = std::getenv("PHOTOSCR_SOURCE_DIR");
  std::ifstream in(std::string(top == nullptr ? "." : top) + "/resources/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Win32ModuleResources, PicturesAndIconReadBackAsTheirFiles) {
  const struct {
    int id;
    const char* type;
    const char* file;
  } cases[] = {
      {128, "ICON", "icon_128.ico"},   {202, "BITMAP", "preview_202.bmp"}, {205, "BITMAP", "logo_205.bmp"},
      {206, "PNG", "hint_206.png"},    {208, "PNG", "saved_208.png"},      {210, "PNG", "hint_210.png"},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> expected = SourceFile(c.file);
    ASSERT_FALSE(expected.empty()) << c.file;
    const auto found = resources::Find(c.id, c.type);
    EXPECT_EQ(std::vector<std::uint8_t>(found.begin(), found.end()), expected) << c.id << " " << c.type;
    // The same bytes on a second look, at the same place.
    EXPECT_EQ(resources::Find(c.id, c.type).data(), found.data());
  }
  // Id and type must both match: 202 exists, but as a BITMAP, so a request for it as PNG comes
  // back empty.
  EXPECT_TRUE(resources::Find(202, "PNG").empty());
  EXPECT_TRUE(resources::Find(999, "BITMAP").empty());
  EXPECT_TRUE(resources::Find(128, "CURSOR").empty());
}

TEST(Win32ModuleResources, NameAndVersionBlock) {
  wchar_t name[64] = {};
  ASSERT_GT(LoadStringW(GetModuleHandleW(nullptr), 1, name, 64), 0);
  EXPECT_STREQ(name, L"Тарвик.Люметта");

  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  DWORD ignored = 0;
  // The size is 0 when the program has no version block. The vector is then empty and the
  // assertion stops the test before the block is read.
  std::vector<std::uint8_t> block(GetFileVersionInfoSizeW(path, &ignored));
  ASSERT_FALSE(block.empty());
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, static_cast<DWORD>(block.size()), block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  // VerQueryValueW hands back pointers into `block` instead of copies, so `block` has to live as
  // long as `fixed`, `translation` and `internal` are used.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
  EXPECT_EQ(fixed->dwProductVersionMS, static_cast<DWORD>(PHOTOSCR_VERSION_MS));
  EXPECT_EQ(fixed->dwProductVersionLS, static_cast<DWORD>(PHOTOSCR_VERSION_LS));
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(PHOTOSCR_VERSION_MS));
  // Masking with the one flag leaves the other file flags unchecked: it must be clear in a release
  // build and set in any other.
  EXPECT_EQ(fixed->dwFileFlags & VS_FF_PRERELEASE, PHOTOSCR_RELEASE_BUILD ? 0u : VS_FF_PRERELEASE);
  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &size));
  // The translation entry is a pair of words, language and code page. Written as hex digits, the
  // two name the string table queried below, 041904b0, so these values and that path have to
  // change together.
  EXPECT_EQ(translation[0], 0x0419);
  EXPECT_EQ(translation[1], 0x04B0);
  wchar_t* internal = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\041904b0\\InternalName",
                             reinterpret_cast<void**>(&internal), &size));
  EXPECT_STREQ(internal, PHOTOSCR_INTERNAL_NAME_W);
}

// One control of a compiled DLGTEMPLATEEX.
struct CompiledControl {
  int id;
  DWORD style;
  std::u16string windowClass;
  std::u16string text;
  int x, y, cx, cy;
};

// Stays at these defaults, with no controls, when ReadDialog does not find the resource.
struct CompiledDialog {
  DWORD style = 0;
  std::u16string caption;
  int cx = 0, cy = 0;
  std::vector<CompiledControl> controls;
};

// Reads a DLGTEMPLATEEX (the layout the resource compiler writes for DIALOGEX).
class TemplateReader {
 public:
  // The reader holds a bare position and knows no end. Each read moves it on, so the caller must
  // ask for the fields in their stored order, those it does not need included, and stop by the
  // counts in the template.
  explicit TemplateReader(const std::uint8_t* data) : p_(data) {}
  WORD Word() {
    WORD w;
    // Copying the bytes out works at any address and does not read the byte data through a pointer
    // to another type.
    std::memcpy(&w, p_, 2);
    p_ += 2;
    return w;
  }
  DWORD Dword() {
    DWORD d;
    std::memcpy(&d, p_, 4);
    p_ += 4;
    return d;
  }
  // Positions and sizes are stored as signed 16-bit values: 0xFFFF reads as -1, not 65535.
  short Short() { return static_cast<short>(Word()); }
  // A string, or an ordinal (0xFFFF and a number) given as "#number".
  std::u16string SzOrOrdinal() {
    // The first word decides the form. 0xFFFF is followed by one more word, so 0xFFFF 0x0080 gives
    // "#128". A zero is an empty string, and nothing after it is consumed. Any other word is the
    // first letter of a text that runs up to and including its zero.
    WORD first = Word();
    if (first == 0xFFFF) {
      const std::string number = "#" + std::to_string(Word());
      return std::u16string(number.begin(), number.end());
    }
    std::u16string text;
    for (WORD c = first; c != 0; c = Word()) text += static_cast<char16_t>(c);
    return text;
  }
  // Padding is counted from the start of the template, not from address zero: at offset 30 the
  // position moves two bytes, to 32, and at 32 it stays.
  void AlignDword(const std::uint8_t* base) {
    while ((p_ - base) % 4 != 0) ++p_;
  }
  const std::uint8_t* p_;
};

// Walks the template from header to last control and returns what the tests compare. A missing
// resource is reported with EXPECT, because gtest's ASSERT macros cannot be used in a function
// that returns a value. The caller then gets an empty dialog, and its own comparisons go on with
// that.
CompiledDialog ReadDialog(int id) {
  HMODULE module = GetModuleHandleW(nullptr);
  // No language is named here, so the system's search order picks the version when a dialog exists
  // in several languages.
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(5));
  EXPECT_NE(found, nullptr);
  CompiledDialog dialog;
  if (found == nullptr) return dialog;
  const auto* base = static_cast<const std::uint8_t*>(LockResource(LoadResource(module, found)));
  TemplateReader r(base);
  EXPECT_EQ(r.Word(), 1);       // dlgVer
  EXPECT_EQ(r.Word(), 0xFFFF);  // signature
  r.Dword();                    // helpID
  r.Dword();                    // exStyle
  dialog.style = r.Dword();
  const WORD count = r.Word();
  // The dialog's own x and y are passed over; just its size is compared.
  r.Short();
  r.Short();
  dialog.cx = r.Short();
  dialog.cy = r.Short();
  r.SzOrOrdinal();  // menu
  r.SzOrOrdinal();  // class
  dialog.caption = r.SzOrOrdinal();
  // The font fields exist only when the style has DS_SETFONT. Reading them without it would
  // swallow the start of the first control. The last read takes the typeface name.
  if (dialog.style & DS_SETFONT) {
    r.Word();
    r.Word();
    r.Word();  // point size, weight, italic and charset
    r.SzOrOrdinal();
  }
  for (WORD i = 0; i < count; ++i) {
    // Each control starts on a four-byte boundary, while the strings and extra data before it may
    // end between two.
    r.AlignDword(base);
    CompiledControl control{};
    r.Dword();  // helpID
    r.Dword();  // exStyle
    control.style = r.Dword();
    control.x = r.Short();
    control.y = r.Short();
    control.cx = r.Short();
    control.cy = r.Short();
    // The id is stored as 32 unsigned bits. Going through a signed type turns 0xFFFFFFFF into -1,
    // the form in which the templates can hold it.
    control.id = static_cast<int>(static_cast<std::int32_t>(r.Dword()));
    control.windowClass = r.SzOrOrdinal();
    control.text = r.SzOrOrdinal();
    // A byte count and that many bytes of creation data end each control. They are skipped, or the
    // next control would be read from inside them.
    const WORD extra = r.Word();
    r.p_ += extra;
    dialog.controls.push_back(control);
  }
  return dialog;
}

// A predefined class by its ordinal ("#128") or its name in any letter case.
bool IsClass(const std::u16string& compiled, int ordinal, std::u16string_view name) {
  // Ordinal 0x80 is compared as "#128", the form SzOrOrdinal gives. A class without an ordinal
  // passes -1: "#-1" cannot come from a stored ordinal, which is an unsigned word, so the name
  // decides.
  const std::string number = "#" + std::to_string(ordinal);
  if (compiled == std::u16string(number.begin(), number.end())) return true;
  if (compiled.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::towlower(compiled[i]) != std::towlower(name[i])) return false;
  }
  return true;
}

// The class of each kind and the type bits of its style.
bool KindMatches(platform::ControlKind kind, const CompiledControl& c) {
  using platform::ControlKind;
  // Button types are numbers in the low four bits, not separate flags, and BS_PUSHBUTTON is 0.
  // They therefore have to be compared for equality after masking.
  const DWORD type = c.style & 0xF;
  const bool button = IsClass(c.windowClass, 0x80, u"Button");
  switch (kind) {
    case ControlKind::kPushButton:
      return button && type == BS_PUSHBUTTON;
    case ControlKind::kDefaultPushButton:
      return button && type == BS_DEFPUSHBUTTON;
    case ControlKind::kAutoRadioButton:
      return button && type == BS_AUTORADIOBUTTON;
    case ControlKind::kAutoCheckBox:
      return button && type == BS_AUTOCHECKBOX;
    case ControlKind::kGroupBox:
      return button && type == BS_GROUPBOX;
    case ControlKind::kEdit:
      // Requiring ES_PASSWORD to be absent here and present in the next case keeps one control
      // from matching both edit kinds.
      return IsClass(c.windowClass, 0x81, u"Edit") && (c.style & ES_AUTOHSCROLL) != 0 && (c.style & WS_BORDER) != 0 &&
             (c.style & ES_PASSWORD) == 0;
    case ControlKind::kPasswordEdit:
      return IsClass(c.windowClass, 0x81, u"Edit") && (c.style & ES_PASSWORD) != 0;
    case ControlKind::kListBox:
      // Lines selected by clicks, in the order given.
      return IsClass(c.windowClass, 0x83, u"ListBox") && (c.style & LBS_MULTIPLESEL) != 0 && (c.style & LBS_SORT) == 0;
    case ControlKind::kStatic:
      return IsClass(c.windowClass, 0x82, u"Static");
    case ControlKind::kTrackbar:
      // Both bits must be set, hence the comparison with the mask itself instead of with zero.
      return IsClass(c.windowClass, -1, u"msctls_trackbar32") && (c.style & 0x11) == 0x11;  // TBS_AUTOTICKS | TBS_NOTICKS
  }
  return false;
}

TEST(Win32ModuleResources, DialogsMatchTheTemplatesControlByControl) {
  for (const platform::DialogTemplate* expected :
       {&config_dialog::MainDialogTemplate(), &config_dialog::StatusDialogTemplate()}) {
    SCOPED_TRACE(expected->resourceId);
    const CompiledDialog dialog = ReadDialog(expected->resourceId);
    EXPECT_EQ(dialog.caption, expected->caption);
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so a template without caption text needs a
    // dialog with neither bit.
    EXPECT_EQ((dialog.style & WS_CAPTION) != 0, !expected->caption.empty());
    EXPECT_EQ(dialog.style & WS_VISIBLE, 0u);
    EXPECT_EQ(dialog.cx, expected->width);
    EXPECT_EQ(dialog.cy, expected->height);
    // Fatal, because the loop uses one index for both lists. Pairing by index also makes the order
    // of the controls part of the match.
    ASSERT_EQ(dialog.controls.size(), expected->controls.size());
    for (std::size_t i = 0; i < dialog.controls.size(); ++i) {
      const CompiledControl& c = dialog.controls[i];
      const platform::DialogControl& t = expected->controls[i];
      SCOPED_TRACE(t.id);
      EXPECT_EQ(c.id, t.id);
      EXPECT_TRUE(KindMatches(t.kind, c));
      EXPECT_EQ(c.text, t.text);
      EXPECT_EQ(c.x, t.x);
      EXPECT_EQ(c.y, t.y);
      EXPECT_EQ(c.cx, t.width);
      EXPECT_EQ(c.cy, t.height);
      EXPECT_EQ((c.style & WS_DISABLED) != 0, t.disabled);
      // Checked in one direction: resource statements such as LTEXT set WS_GROUP by themselves, so
      // a compiled control may have it where the template starts no group.
      if (t.startsGroup) {
        EXPECT_NE(c.style & WS_GROUP, 0u);
      }
    }
  }
}

}  // namespace
