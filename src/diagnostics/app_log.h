#pragma once
// The application log: one process-wide text file that every module reports to.
//
// Each line is "dd.mm.yy HH:MM:SS" two blanks, a level prefix and a report line.
// The file is opened, appended and closed for every line, so it can be read,
// moved or deleted while the program runs. Logging never fails visibly.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

#include "platform/text.h"

inline constexpr std::int32_t kLogError = 8;    // every error report
inline constexpr std::int32_t kLogInfo = 256;   // start-up line, monitors, lock state

// Fixed values both start-up paths pass to Init.
inline constexpr char16_t kLogFileName[] = u"ScreenSaver.log";
inline constexpr std::int32_t kLogMaxSize = 8 * 1024 * 1024;  // rotate beyond 8 MiB
inline constexpr std::int32_t kLogLevelMask = 511;            // all levels 1..256

class TAppLog {
 public:
  // The singleton, created on first use; throws std::runtime_error
  // "TAppLog::Instance(): cannot create instance" when it cannot be made.
  static TAppLog* Instance();

  // Runs `report` (which writes its lines through Instance) once the log knows
  // its file: at once when it is initialised, else at the end of the next Init.
  // For what is found before the log can be written, such as a damaged settings store.
  static void WhenInitialized(std::function<void()> report);

  // Path = folder (separators normalised, one trailing separator) + fileName.
  virtual void Init(const platform::WString& fileName, const platform::WString& folder,
                    std::int32_t maxSize, std::int32_t levelMask) = 0;
  virtual bool IsInitialized() = 0;
  // True when level & mask is non-zero; reads the mask without the lock.
  virtual bool IsEnabled(std::int32_t level) = 0;
  virtual void SetLevelMask(std::int32_t mask) = 0;
  // Appends one line; text already ends in a line feed. A file that cannot be
  // opened drops the line (the first such line of a path is noted on standard error).
  virtual void Write(std::int32_t level, const std::string& text) = 0;
  // At most once every 60 seconds: rotates the file to "<name>.old.<ext>" when it
  // is larger than the limit.
  virtual void CheckSize() = 0;

 protected:
  ~TAppLog() = default;
};

class TAppLogImpl final : public TAppLog {
 public:
  // Seconds since 1970; the line's local time and the size-check throttle use it.
  using Clock = std::function<std::time_t()>;

  explicit TAppLogImpl(Clock clock = nullptr);

  void Init(const platform::WString& fileName, const platform::WString& folder,
            std::int32_t maxSize, std::int32_t levelMask) override;
  bool IsInitialized() override;
  bool IsEnabled(std::int32_t level) override;
  void SetLevelMask(std::int32_t mask) override;
  void Write(std::int32_t level, const std::string& text) override;
  void CheckSize() override;

  // Full path of the log file (empty before Init).
  platform::WString Path();

 private:
  std::mutex lock_;
  // The flag, the throttle time and the mask are read without the lock, from any thread.
  std::atomic<bool> initialized_ = false;
  std::atomic<std::int64_t> lastSizeCheck_ = 0;
  std::atomic<std::int32_t> levelMask_ = 12;
  // Lock held: one line on standard error naming the folder the log cannot be
  // written in, once per path.
  void ReportUnwritableFolder(int error);
  // A line of the log as written: the time stamp, the level's prefix and the text.
  std::string FormatLine(std::int32_t level, const std::string& text);

  platform::WString path_;
  platform::WString unwritablePath_;  // the path already reported as unwritable
  std::int32_t maxSize_ = 0;
  Clock clock_;
};
