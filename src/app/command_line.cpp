#include "app/command_line.h"

#include <limits>

namespace app {

std::int64_t TextToInteger(platform::WStringView text) {
  size_t i = 0;
  auto is_blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > kMax + 1) break;  // saturated; further digits cannot bring it back
  }
  value = negative ? -value : value;
  return value > kMax ? kMax : value < kMin ? kMin : value;
}

CommandLine ParseCommandLine(const std::vector<platform::WString>& args) {
  if (args.size() < 2) return {Mode::Settings, 0};
  const platform::WString& arg = args[1];
  if (platform::EqualsIgnoreCase(arg, u"/s")) return {Mode::Run, 0};
  if (arg.size() >= 2 && platform::EqualsIgnoreCase(platform::WStringView(arg).substr(0, 2), u"/c")) {
    std::int64_t parent = arg.size() >= 3 && arg[2] == u':' ? TextToInteger(platform::WStringView(arg).substr(3)) : 0;
    return {Mode::Settings, parent};
  }
  if (platform::EqualsIgnoreCase(arg, u"/p")) {
    return {Mode::Preview, args.size() > 2 ? TextToInteger(args[2]) : 0};
  }
  if (platform::EqualsIgnoreCase(arg, u"/uninstall")) return {Mode::Uninstall, 0};
  return {Mode::Run, 0};
}

}  // namespace app
