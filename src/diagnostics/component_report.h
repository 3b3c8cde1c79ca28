#pragma once
// The handlers that end the reporting methods of the downloader and the photo
// storage: a COM error's text or "Failed with code = 0x…" followed by a suffix,
// and a fixed text for anything else (standard exceptions included).
//
//   try { ... } APP_CATCH_COMPONENT_REPORT("CDownloader::ThreadFunc", "", "Unknown error")

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "diagnostics/report.h"

namespace diagnostics {

// One level-8 report line for the exception being handled. Call only inside a
// catch block. Never throws.
inline void ReportComponentException(std::string_view method, int line, std::string_view suffix,
                                     std::string_view otherText) noexcept {
  try {
    TAppLog* log = ReportLog(kLogError);
    if (log == nullptr) return;
    std::string text;
    try {
      throw;
    } catch (const TComError& error) {
      text = DescribeComError(error);
      text += suffix;
    } catch (std::uint32_t code) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%x", code);
      text = "Failed with code = 0x";
      text += hex;
      text += suffix;
    } catch (...) {
      text = otherText;
    }
    WriteReport(log, kLogError, method, line, text);
  } catch (...) {
  }
}

}  // namespace diagnostics

#define APP_CATCH_COMPONENT_REPORT(method, suffix, other_text)                          \
  catch (...) {                                                                        \
    ::diagnostics::ReportComponentException((method), __LINE__, (suffix), (other_text)); \
  }
