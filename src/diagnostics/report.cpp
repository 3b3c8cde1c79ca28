/*
 * Composes report lines and turns exceptions into text. ReportCurrentException asks ReportLog
 * first, so an exception is described only when the error level is enabled, and then passes the
 * text to WriteReport. Failures on the way are swallowed, because reporting runs inside handlers
 * that must not throw again.
 */
#include "diagnostics/report.h"

#include <cstdio>

#include "platform/files.h"

namespace diagnostics {
namespace {

std::string Hex(std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", value);
  return buffer;
}

}  // namespace

TAppLog* ReportLog(std::int32_t level) noexcept {
  try {
    TAppLog* log = TAppLog::Instance();
    return log->IsEnabled(level) ? log : nullptr;
  } catch (...) {
    // A log that cannot be created looks to callers like a disabled level.
    return nullptr;
  }
}

void WriteReport(TAppLog* log, std::int32_t level, std::string_view method, int line,
                 std::string_view text) noexcept {
  if (log == nullptr) return;
  try {
    // Runs before the write, so that after a rotation this line starts the new file.
    log->CheckSize();
    std::ostringstream line_text;
    line_text << "<" << platform::CurrentThreadId() << "> " << method << "(" << line << "): " << text
              << "\n";
    log->Write(level, line_text.str());
  } catch (...) {
    // A report that cannot be built is dropped, like a line that cannot be written.
  }
}

std::string DescribeComError(const TComError& error) {
  std::string text = error.description;
  text += "\n (_com_error: HRESULT=0x" + Hex(error.hresult);
  if (!error.source.empty()) text += ", source: '" + error.source + "'";
  if (!error.message.empty()) text += ", message: '" + error.message + "'";
  text += ")";
  return text;
}

std::string DescribeCurrentException() {
  try {
    // Rethrowing lets the handlers sort the exception by type; with none being handled, this would
    // end the process.
    throw;
  } catch (const TComError& error) {
    // Neither TComError nor a plain number derives from std::exception, so each needs its own
    // handler to avoid "Unknown error".
    return DescribeComError(error);
  } catch (std::uint32_t code) {
    return "Failed with code = 0x" + Hex(code);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unknown error";
  }
}

void ReportCurrentException(std::string_view method, int line, std::string_view suffix) noexcept {
  try {
    TAppLog* log = ReportLog(kLogError);
    if (log == nullptr) return;
    std::string text = DescribeCurrentException();
    text += suffix;
    WriteReport(log, kLogError, method, line, text);
  } catch (...) {
  }
}

}  // namespace diagnostics
