#include <gtest/gtest.h>

#include "app/command_line.h"

namespace {

using app::Mode;

struct Case {
  std::vector<platform::WString> args;  // after the program name
  Mode mode;
  std::int64_t window;
};

TEST(CommandLineTest, ParsingTable) {
  const Case cases[] = {
      {{}, Mode::Settings, 0},
      {{u"/s"}, Mode::Run, 0},
      {{u"/S"}, Mode::Run, 0},
      {{u"/s", u"/c:5"}, Mode::Run, 0},  // later arguments are ignored
      {{u"/c"}, Mode::Settings, 0},
      {{u"/C:1234"}, Mode::Settings, 1234},
      {{u"/c:1234"}, Mode::Settings, 1234},
      {{u"/c", u"1234"}, Mode::Settings, 0},
      {{u"/config"}, Mode::Settings, 0},
      {{u"/c:"}, Mode::Settings, 0},
      {{u"/c:abc"}, Mode::Settings, 0},
      {{u"/c:12ab"}, Mode::Settings, 12},
      {{u"/c: 77"}, Mode::Settings, 77},
      {{u"/c:-3"}, Mode::Settings, -3},
      {{u"/c1234"}, Mode::Settings, 0},
      {{u"/p", u"1234"}, Mode::Preview, 1234},
      {{u"/P", u"0x10"}, Mode::Preview, 0},
      {{u"/p"}, Mode::Preview, 0},
      {{u"/p", u"window"}, Mode::Preview, 0},
      {{u"/p:1234"}, Mode::Run, 0},
      {{u"/uninstall"}, Mode::Uninstall, 0},
      {{u"/UnInstall"}, Mode::Uninstall, 0},
      {{u"/uninstall-now"}, Mode::Run, 0},
      {{u"/x"}, Mode::Run, 0},
      {{u"/home/user/photoscr.scr"}, Mode::Run, 0},
      {{u""}, Mode::Run, 0},
      {{u"s"}, Mode::Run, 0},
  };
  for (const Case& c : cases) {
    std::vector<platform::WString> args{u"photoscr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const auto& a : c.args) shown += platform::WideToUtf8(a) + " ";
    SCOPED_TRACE(shown);
    app::CommandLine parsed = app::ParseCommandLine(args);
    EXPECT_EQ(parsed.mode, c.mode);
    EXPECT_EQ(parsed.window, c.window);
  }
}

TEST(CommandLineTest, NumbersReadLikeTheCLibrary) {
  const struct {
    const char16_t* text;
    std::int64_t value;
  } cases[] = {
      {u"", 0},           {u"42", 42},   {u"  42", 42},    {u"\t+7", 7},
      {u"-12x", -12},     {u"x12", 0},   {u"0012", 12},    {u"1 2", 1},
      {u"2147483647", 2147483647},       {u"2147483648", 2147483647},
      {u"-2147483648", -2147483648LL},   {u"99999999999999999999", 2147483647},
      {u"-", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::TextToInteger(c.text), c.value) << platform::WideToUtf8(c.text);
  }
}

}  // namespace
