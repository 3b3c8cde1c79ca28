// SpawnedProcess under Wine: the child is a Linux program started through
// /bin/sh, which Wine runs as a host process (with no process handle and no
// standard handles), so the wrapper script below keeps the child's output in a
// file, holds its standard input open through a named pipe until the test asks it
// to stop (a file named "stop") or ten minutes have passed, and records the exit code.
#include "support/spawned_process.h"

#include <windows.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(20);

// The test process's host id is not known here (Wine does not tell it), so a
// child whose test died without stopping it ends after ten minutes.
const char kWrapper[] = R"(dir=$1; shift
limit=6000
mkfifo "$dir/in" || exit 127
"$@" <"$dir/in" >"$dir/out" 2>"$dir/err" &
child=$!
exec 3>"$dir/in"
n=0
while [ $n -lt $limit ] && [ ! -e "$dir/stop" ] && kill -0 "$child" 2>/dev/null; do sleep 0.1; n=$((n + 1)); done
exec 3>&-
kill -TERM "$child" 2>/dev/null
i=0
while kill -0 "$child" 2>/dev/null && [ $i -lt 40 ]; do sleep 0.05; i=$((i + 1)); done
kill -KILL "$child" 2>/dev/null
wait "$child"
code=$?
rm -f "$dir/in"
echo $code >"$dir/exit.part"
mv "$dir/exit.part" "$dir/exit"
)";

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

std::string QuotedArgument(const std::string& text) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

std::string HostPath(const std::filesystem::path& path) {
  using ToUnix = char*(CDECL*)(const wchar_t*);
  static const auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) throw std::runtime_error("not running under Wine: no host paths");
  char* unix = toUnix(std::filesystem::absolute(path).wstring().c_str());
  if (unix == nullptr) throw std::runtime_error("no host path for " + path.string());
  std::string out(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

SpawnedProcess::SpawnedProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
  std::random_device random;
  std::ostringstream name;
  name << "photoscr-child." << std::hex << random() << random();
  dir_ = std::filesystem::temp_directory_path() / name.str();
  std::filesystem::create_directories(dir_);
  std::ofstream(dir_ / "wrapper.sh", std::ios::binary) << kWrapper;
  std::string command = "/bin/sh " + QuotedArgument(HostPath(dir_ / "wrapper.sh")) + " " +
                        QuotedArgument(HostPath(dir_));
  // The variables go in front of the program through env(1).
  command += " /usr/bin/env";
  for (const std::string& entry : options.environment) command += " " + QuotedArgument(entry);
  for (const std::string& arg : argv) command += " " + QuotedArgument(arg);
  const int chars = MultiByteToWideChar(CP_UTF8, 0, command.data(), static_cast<int>(command.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(chars), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, command.data(), static_cast<int>(command.size()), wide.data(), chars);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    throw std::runtime_error("cannot start " + (argv.empty() ? std::string() : argv[0]) + ": error " +
                             std::to_string(GetLastError()));
  }
  // Wine gives no handle for a host process.
}

SpawnedProcess::~SpawnedProcess() {
  // Stop waits for the wrapper, which removes its named pipe: opening one to
  // delete it would wait for a writer.
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

LineResult SpawnedProcess::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
  line.clear();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const bool ended = std::filesystem::exists(dir_ / "exit");
    const std::string out = ReadAll(dir_ / "out");
    if (out.size() > consumed_) {
      buffer_ += out.substr(consumed_);
      consumed_ = out.size();
    }
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return LineResult::kLine;
    }
    if (ended) return LineResult::kClosed;
    if (std::chrono::steady_clock::now() >= deadline) return LineResult::kTimedOut;
    std::this_thread::sleep_for(kPoll);
  }
}

int SpawnedProcess::Stop() {
  if (stopped_) return -1;
  stopped_ = true;
  std::ofstream(dir_ / "stop") << "";
  const auto deadline = std::chrono::steady_clock::now() + kChildStopTimeout + std::chrono::seconds(3);
  while (!std::filesystem::exists(dir_ / "exit") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
  }
  int code = -1;
  std::istringstream(ReadAll(dir_ / "exit")) >> code;
  exitCode_ = code >= 128 ? -1 : code;
  return exitCode_;
}

}  // namespace test_support
