// The Windows build's environment: the system description from GetVersionExW, and
// the wide command line.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "diagnostics/environment.h"
#include "diagnostics/system_description.h"
#include "platform/system_info.h"

namespace {

TEST(Win32Environment, SystemDescriptionOfAnNtSystem) {
  const platform::SystemVersion version = platform::QuerySystemVersion();
  ASSERT_TRUE(version.windows.has_value());
  // Platform 2 is VER_PLATFORM_WIN32_NT, and major version 5 is Windows 2000, the lowest accepted
  // here.
  EXPECT_EQ(version.windows->platformId, 2u);
  EXPECT_TRUE(version.windows->extended);
  EXPECT_GE(version.windows->major, 5u);
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(DescribeSystem(version).rfind(u"Microsoft Windows ", 0), 0u);
  EXPECT_FALSE(platform::LogOnUserName().empty());
  const auto first = platform::NewGuid();
  const auto second = platform::NewGuid();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->data1, second->data1);
}

// Arguments outside the ANSI code page reach the program whole.
TEST(Win32Environment, ArgumentsComeFromTheWideCommandLine) {
  // CreateProcessW may write into its command line, so it needs a modifiable string and not a
  // literal.
  std::wstring command = L"\"" PHOTOSCR_PRINT_ARGUMENTS L"\" /c:42 \"Фото 写真\" plain";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, &inherit, 0));
  // Both pipe ends were created inheritable; the child is meant to get the write end alone.
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process));
  // Reading ends when the last write handle is closed. If this copy stayed open, the loop below
  // would wait forever after the child had exited.
  CloseHandle(write);
  std::string output;
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(read);
  // Text-mode output on Windows turns each \n into \r\n; dropping the \r lets one expected text
  // serve.
  for (std::size_t at; (at = output.find('\r')) != std::string::npos;) output.erase(at, 1);
  EXPECT_EQ(output, "/c:42\n\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe \xe5\x86\x99\xe7\x9c\x9f\nplain\n");
}

}  // namespace
