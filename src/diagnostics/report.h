#pragma once
// The report line every module writes: "<" thread id "> " Class::Method "(" line "): " text.
//
//   APP_REPORT(kLogInfo, "CSlideShow::Initialize", "Monitor " << i << " ...");
//
// The text is only built when the level is enabled. A method that reports its
// failures ends in APP_CATCH_REPORT("Class::Method", suffix), one level-8 line
// for whatever was thrown.

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "diagnostics/app_log.h"

// A failed call of a component-object interface, as the updater's platform
// layer throws it. `message` is the system's text for the code, when it has one.
struct TComError {
  std::uint32_t hresult = 0;
  std::string description;
  std::string source;
  std::string message;
};

namespace diagnostics {

// The log when `level` is enabled in it, else null. Never throws.
[[nodiscard]] TAppLog* ReportLog(std::int32_t level) noexcept;

// Runs the size check, composes the report line and writes it. Never throws.
void WriteReport(TAppLog* log, std::int32_t level, std::string_view method, int line,
                 std::string_view text) noexcept;

// The handler text for the exception being handled: the COM error text,
// "Failed with code = 0x…" for a numeric code, the standard exception's text,
// or "Unknown error". Call only inside a catch block.
[[nodiscard]] std::string DescribeCurrentException();

// The message text for a COM error (description, HRESULT, source, message).
[[nodiscard]] std::string DescribeComError(const TComError& error);

// Writes one level-8 report line for the exception being handled, with `suffix`
// appended to the handler text. Call only inside a catch block. Never throws.
void ReportCurrentException(std::string_view method, int line, std::string_view suffix = {}) noexcept;

}  // namespace diagnostics

#define APP_REPORT(level, method, expr)                                              \
  do {                                                                               \
    if (TAppLog* app_report_log_ = ::diagnostics::ReportLog(level)) {                \
      std::ostringstream app_report_text_;                                           \
      app_report_text_ << expr;                                                      \
      ::diagnostics::WriteReport(app_report_log_, (level), (method), __LINE__,       \
                                 app_report_text_.str());                            \
    }                                                                                \
  } while (0)

// Ends a try block with the handlers of a reporting method.
#define APP_CATCH_REPORT(method, suffix) \
  catch (...) {                          \
    ::diagnostics::ReportCurrentException((method), __LINE__, (suffix)); \
  }
