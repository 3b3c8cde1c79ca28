#pragma once
// Reading back the report lines that a test made the application log write.

#include <filesystem>
#include <string>
#include <vector>

#include "diagnostics/app_log.h"
#include "platform/text.h"
#include "support/temp_dir.h"

namespace test_log {

// Points the process's log at folder (all levels) and starts it empty.
inline std::filesystem::path InitLogIn(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::remove(folder / "ScreenSaver.log");
  TAppLog::Instance()->Init(kLogFileName, platform::Utf8ToWide(folder.string()), kLogMaxSize,
                            kLogLevelMask);
  return folder / "ScreenSaver.log";
}

// The texts of the report lines of method, in order (a text may span lines).
inline std::vector<std::string> ReportTexts(const std::filesystem::path& log,
                                            const std::string& method) {
  const std::string content = test_support::ReadFile(log);
  std::vector<std::string> texts;
  bool inside = false;  // the last record was one of method's
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(start, end - start);
    start = end + 1;
    const bool stamped = line.size() > 17 && line[2] == '.' && line[5] == '.' && line[11] == ':';
    if (!stamped) {
      if (inside) texts.back() += "\n" + line;
      continue;
    }
    const std::size_t at = line.find("> " + method + "(");
    inside = at != std::string::npos;
    if (inside) texts.push_back(line.substr(line.find("): ", at) + 3));
  }
  return texts;
}

}  // namespace test_log
