#include "diagnostics/app_log.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace {

// The size check runs at most once in this many seconds.
constexpr std::int64_t kSizeCheckInterval = 60;

// strftime buffer of the line's time stamp.
constexpr size_t kTimeBufferChars = 63;

// The local time of `now`, thread-safe on both C libraries.
bool LocalTime(std::time_t now, std::tm& local) {
#ifdef _WIN32
  return localtime_s(&local, &now) == 0;
#else
  return localtime_r(&now, &local) != nullptr;
#endif
}

const char* LevelPrefix(std::int32_t level) {
  switch (level) {
    case 4:
    case 8:
      return "Error: ";
    case 16:
    case 32:
      return "Warning: ";
    default:
      return "";
  }
}

// "ScreenSaver.log" -> "ScreenSaver.old.log": ".old" goes in front of the last
// "." of the file name, or at the end when the name has none.
platform::WString BackupPath(const platform::WString& path) {
  size_t name_start = path.find_last_of(platform::kPathSeparator);
  name_start = name_start == platform::WString::npos ? 0 : name_start + 1;
  size_t dot = path.find_last_of(u'.');
  if (dot == platform::WString::npos || dot < name_start) return path + u".old";
  return path.substr(0, dot) + u".old" + path.substr(dot);
}

// Folders may come with either separator; the log path uses this platform's.
platform::WString NormaliseFolder(platform::WString folder) {
  constexpr char16_t kForeign = platform::kPathSeparator == u'/' ? u'\\' : u'/';
  for (char16_t& c : folder) {
    if (c == kForeign) c = platform::kPathSeparator;
  }
  if (!folder.empty() && folder.back() != platform::kPathSeparator) {
    folder.push_back(platform::kPathSeparator);
  }
  return folder;
}

// Reports waiting for the first Init.
struct PendingReports {
  std::mutex mutex;
  std::vector<std::function<void()>> reports;
};

PendingReports& pending_reports() {
  static PendingReports* instance = new PendingReports;
  return *instance;
}

}  // namespace

void TAppLog::WhenInitialized(std::function<void()> report) {
  {
    PendingReports& pending = pending_reports();
    std::lock_guard<std::mutex> guard(pending.mutex);
    if (!Instance()->IsInitialized()) {
      pending.reports.push_back(std::move(report));
      return;
    }
  }
  report();
}

TAppLog* TAppLog::Instance() {
  // The creation lock is a function-local static: made on first use, destroyed at exit.
  static std::mutex creation_lock;
  static TAppLogImpl* instance = nullptr;
  std::lock_guard<std::mutex> guard(creation_lock);
  if (instance == nullptr) {
    // Never destroyed: threads may still log while the process shuts down.
    instance = new (std::nothrow) TAppLogImpl();
    if (instance == nullptr) throw std::runtime_error("TAppLog::Instance(): cannot create instance");
  }
  return instance;
}

TAppLogImpl::TAppLogImpl(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::time(nullptr); };
}

void TAppLogImpl::Init(const platform::WString& fileName, const platform::WString& folder,
                       std::int32_t maxSize, std::int32_t levelMask) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    path_ = NormaliseFolder(folder) + fileName;
    maxSize_ = maxSize;
  }
  levelMask_ = levelMask;
  CheckSize();
  if (static_cast<TAppLog*>(this) != Instance()) {
    initialized_ = true;
    return;
  }
  std::vector<std::function<void()>> reports;
  {
    PendingReports& pending = pending_reports();
    std::lock_guard<std::mutex> guard(pending.mutex);
    initialized_ = true;
    reports.swap(pending.reports);
  }
  for (auto& report : reports) report();
}

bool TAppLogImpl::IsInitialized() { return initialized_; }

bool TAppLogImpl::IsEnabled(std::int32_t level) { return (level & levelMask_) != 0; }

void TAppLogImpl::SetLevelMask(std::int32_t mask) { levelMask_ = mask; }

platform::WString TAppLogImpl::Path() {
  std::lock_guard<std::mutex> guard(lock_);
  return path_;
}

std::string TAppLogImpl::FormatLine(std::int32_t level, const std::string& text) {
  std::time_t now = clock_();
  std::tm local{};
  char stamp[kTimeBufferChars + 1] = {};
  if (LocalTime(now, local)) {
    std::strftime(stamp, kTimeBufferChars, "%d.%m.%y %H:%M:%S ", &local);
  }
  return std::string(stamp) + ' ' + LevelPrefix(level) + text;
}

void TAppLogImpl::Write(std::int32_t level, const std::string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  try {
    if (!IsEnabled(level) || path_.empty()) return;
    // Opened per line, append mode, no share restriction: the file can be read,
    // moved or deleted between lines.
    // The path goes to the system in its native (wide on Windows) form.
    // Never through a link: one found in the log's place is removed (and said so)
    // and a fresh log starts there.
    errno = 0;
    platform::OwnFile file = platform::OwnFile::Open(path_, platform::OwnFile::Mode::append);
    std::string line;
    if (!file.ok() && platform::RemoveLink(path_)) {
      file = platform::OwnFile::Open(path_, platform::OwnFile::Mode::append);
      line = FormatLine(kLogError, "A link stood in place of the log file and was removed\n");
    }
    if (!file.ok()) {
      ReportUnwritableFolder(errno != 0 ? errno : EACCES);
      return;
    }
    line += FormatLine(level, text);
    (void)file.Write(line.data(), line.size());
  } catch (...) {
    // Logging never fails visibly.
  }
}

void TAppLogImpl::ReportUnwritableFolder(int error) {
  // Once per log path: the log cannot say it, and a line per report would flood.
  if (path_ == unwritablePath_) return;
  unwritablePath_ = path_;
  const std::size_t cut = path_.find_last_of(platform::kPathSeparator);
  const platform::WString folder = cut == platform::WString::npos ? path_ : path_.substr(0, cut + 1);
  std::fprintf(stderr, "photoscr: cannot write the log in the data folder %s: %s\n",
               platform::NarrowForLog(folder).c_str(), platform::FileErrorText(error).c_str());
}

void TAppLogImpl::CheckSize() {
  std::int64_t now = clock_();
  std::int64_t since = now - lastSizeCheck_;
  // A clock set back (negative difference) checks at once.
  if (since >= 0 && since < kSizeCheckInterval) return;
  lastSizeCheck_ = now;

  platform::WString path;
  std::int32_t max_size;
  {
    std::lock_guard<std::mutex> guard(lock_);
    path = path_;
    max_size = maxSize_;
  }
  if (max_size <= 0 || path.empty()) return;
  std::uint64_t size = platform::FileSize(path).value_or(0);
  if (size <= static_cast<std::uint64_t>(max_size)) return;

  std::lock_guard<std::mutex> guard(lock_);
  platform::WString backup = BackupPath(path);
  // Failures are ignored: the log keeps growing and the check repeats a minute later.
  std::error_code ignored;
  std::filesystem::remove(platform::NativePath(backup), ignored);
  std::filesystem::rename(platform::NativePath(path), platform::NativePath(backup), ignored);
}
