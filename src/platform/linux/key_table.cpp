// Key symbols to key codes, for every Linux window system: X11 and xkb (Wayland)
// number key symbols alike.

#include <xkbcommon/xkbcommon-keysyms.h>

#include <map>

#include "platform/linux/window_driver.h"

namespace platform::linux_impl {

// Turns a key symbol into the program's key code. Runs of consecutive symbols are computed by
// their offset from the first, and the rest are looked up in a constant table. The ranges return
// first, so a table entry for a symbol inside one would never be reached.
std::uint32_t VirtualKeyOfKeysym(std::uint32_t keysym) {
  // Both cases of a letter give the capital's code, so Shift does not change the key: XKB_KEY_c
  // and XKB_KEY_C both give 'A' + 2 = 'C'.
  if (keysym >= XKB_KEY_a && keysym <= XKB_KEY_z) return 'A' + (keysym - XKB_KEY_a);
  if (keysym >= XKB_KEY_A && keysym <= XKB_KEY_Z) return 'A' + (keysym - XKB_KEY_A);
  if (keysym >= XKB_KEY_0 && keysym <= XKB_KEY_9) return '0' + (keysym - XKB_KEY_0);
  // Keypad digits stay distinct from the top row: XKB_KEY_KP_5 gives 0x65, XKB_KEY_5 gives '5'
  // (0x35).
  if (keysym >= XKB_KEY_KP_0 && keysym <= XKB_KEY_KP_9) return 0x60 + (keysym - XKB_KEY_KP_0);
  // Needs 24 consecutive codes from kKeyF1 on; F5 gives kKeyF1 + 4.
  if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F24) return kKeyF1 + (keysym - XKB_KEY_F1);
  // Built once, on the first call that gets past the ranges. Left and right Shift, Control and Alt
  // share one code, while the two Super keys keep their own.
  static const std::map<std::uint32_t, std::uint32_t> table = {
      {XKB_KEY_BackSpace, kKeyBackspace}, {XKB_KEY_Tab, kKeyTab},
      {XKB_KEY_ISO_Left_Tab, kKeyTab},    {XKB_KEY_Return, kKeyReturn},
      {XKB_KEY_KP_Enter, kKeyReturn},     {XKB_KEY_Shift_L, kKeyShift},
      {XKB_KEY_Shift_R, kKeyShift},       {XKB_KEY_Control_L, kKeyControl},
      {XKB_KEY_Control_R, kKeyControl},   {XKB_KEY_Alt_L, kKeyAlt},
      {XKB_KEY_Alt_R, kKeyAlt},           {XKB_KEY_Meta_L, kKeyAlt},
      {XKB_KEY_Meta_R, kKeyAlt},          {XKB_KEY_ISO_Level3_Shift, kKeyAlt},
      {XKB_KEY_Pause, 0x13},              {XKB_KEY_Caps_Lock, 0x14},
      {XKB_KEY_Escape, kKeyEscape},       {XKB_KEY_space, kKeySpace},
      {XKB_KEY_KP_Space, kKeySpace},      {XKB_KEY_Page_Up, 0x21},
      {XKB_KEY_Page_Down, 0x22},          {XKB_KEY_End, 0x23},
      {XKB_KEY_Home, 0x24},               {XKB_KEY_Left, 0x25},
      {XKB_KEY_Up, 0x26},                 {XKB_KEY_Right, 0x27},
      {XKB_KEY_Down, 0x28},               {XKB_KEY_Print, 0x2C},
      {XKB_KEY_Insert, 0x2D},             {XKB_KEY_Delete, 0x2E},
      {XKB_KEY_Super_L, 0x5B},            {XKB_KEY_Super_R, 0x5C},
      {XKB_KEY_Menu, 0x5D},               {XKB_KEY_KP_Multiply, 0x6A},
      {XKB_KEY_KP_Add, 0x6B},             {XKB_KEY_KP_Subtract, 0x6D},
      {XKB_KEY_KP_Decimal, 0x6E},         {XKB_KEY_KP_Divide, 0x6F},
      {XKB_KEY_Num_Lock, 0x90},           {XKB_KEY_Scroll_Lock, 0x91},
      {XKB_KEY_semicolon, 0xBA},          {XKB_KEY_equal, 0xBB},
      {XKB_KEY_comma, 0xBC},              {XKB_KEY_minus, 0xBD},
      {XKB_KEY_period, 0xBE},             {XKB_KEY_slash, 0xBF},
      {XKB_KEY_grave, 0xC0},              {XKB_KEY_bracketleft, 0xDB},
      {XKB_KEY_backslash, 0xDC},          {XKB_KEY_bracketright, 0xDD},
      {XKB_KEY_apostrophe, 0xDE},
  };
  // Symbols not listed, such as XKB_KEY_exclam, end as kKeyUnknown.
  auto found = table.find(keysym);
  return found == table.end() ? kKeyUnknown : found->second;
}

}  // namespace platform::linux_impl
