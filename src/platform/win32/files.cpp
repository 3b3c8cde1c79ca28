#include "platform/files.h"

#include <windows.h>
#include <shlwapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "platform/win32/wide.h"

namespace platform {

using win32::Wide;

namespace {

// From this length on an absolute path takes the "\\?\" form, which lifts Windows'
// default limit of MAX_PATH units (248 for a folder, which must leave room for an
// 8.3 name). Shorter paths pass unchanged.
constexpr std::size_t kLongPathFrom = 248;

}  // namespace

std::filesystem::path NativePath(WStringView path) {
  std::wstring native = win32::ToWString(path);
  if (native.size() < kLongPathFrom || native.starts_with(L"\\\\?\\")) return native;
  for (wchar_t& c : native) {
    if (c == L'/') c = L'\\';
  }
  const bool drive = native.size() >= 3 && native[1] == L':' && native[2] == L'\\';
  const bool unc = native.starts_with(L"\\\\");
  // A relative path has no long form: the limit stays.
  if (!drive && !unc) return native;
  // The long form is taken as it is: no "." or ".." parts, no "/".
  const std::wstring normal = std::filesystem::path(native).lexically_normal().wstring();
  return unc ? L"\\\\?\\UNC\\" + normal.substr(2) : L"\\\\?\\" + normal;
}

std::size_t NativeNameLength(WStringView name) { return name.size(); }

// ':' would also open an alternate data stream of the file before it.
WStringView ForbiddenNameCharacters() { return u":*?\"<>|"; }

bool FileNamesIgnoreCase() { return true; }

bool FileExists(WStringView path) {
  return !path.empty() && GetFileAttributesW(NativePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::uint64_t> FileSize(WStringView path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !GetFileAttributesExW(NativePath(path).c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

std::size_t ReadFileHead(const std::filesystem::path& path, std::span<std::uint8_t> head) {
  // Shared with every other reader and writer, so a photo being copied in is not blocked.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  std::size_t got = 0;
  while (got < head.size()) {
    DWORD n = 0;
    if (!ReadFile(file, head.data() + got, static_cast<DWORD>(head.size() - got), &n, nullptr) || n == 0) break;
    got += n;
  }
  CloseHandle(file);
  return got;
}

bool CreateDirectories(WStringView path) {
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(NativePath(path), ec);
  // The final state decides, so a folder that already existed counts as success.
  return std::filesystem::is_directory(NativePath(path), ec);
}

bool WriteFileAtomically(WStringView path, std::span<const std::uint8_t> bytes) {
  if (path.empty()) return false;
  const WString target(path);
  const std::size_t slash = target.find_last_of(u"\\/");
  const WString folder = slash == WString::npos ? WString(u".") : target.substr(0, slash);
  // A name of its own per thread and attempt; CREATE_NEW refuses a name in use.
  HANDLE file = INVALID_HANDLE_VALUE;
  WString temp;
  for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = folder + u"\\.photoscr-" + WidenAscii(std::to_string(GetCurrentThreadId())) + u"-" +
           WidenAscii(std::to_string(GetTickCount64())) + u"-" + WidenAscii(std::to_string(attempt));
    file = CreateFileW(NativePath(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written > 0;
    done += written;
  }
  ok = CloseHandle(file) && ok;
  ok = ok && MoveFileExW(NativePath(temp).c_str(), NativePath(target).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(NativePath(temp).c_str());
  return ok;
}

namespace {

// errno for the Win32 failure just met, with its code where FileErrorText finds it.
void SetErrnoFromLastError() {
  const DWORD code = GetLastError();
  _doserrno = code;
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: errno = EACCES; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
    default: errno = EIO; break;
  }
}

DWORD AttributesOf(WStringView path) {
  return path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(NativePath(path).c_str());
}

}  // namespace

OwnFile OwnFile::Open(WStringView path, Mode mode) {
  if (path.empty()) {
    errno = ENOENT;
    return OwnFile();
  }
  // The reparse point itself is opened, never what it points to: a new file's
  // name must be free, and an opened reparse point is refused below.
  const bool append = mode == Mode::append;
  const HANDLE file = CreateFileW(NativePath(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  append ? OPEN_ALWAYS : CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return OwnFile();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(file);
    SetLastError(ERROR_ACCESS_DENIED);
    SetErrnoFromLastError();
    return OwnFile();
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), (append ? _O_APPEND : 0) | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    errno = EMFILE;
  }
  return OwnFile(fd);
}

bool OwnFile::Write(const void* data, std::size_t size) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // _write takes an unsigned int count.
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    const int n = _write(fd_, bytes, chunk);
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OwnFile::Close() {
  if (fd_ < 0) return true;
  return _close(std::exchange(fd_, -1)) == 0;
}

bool IsLink(WStringView path) {
  const DWORD attributes = AttributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool RemoveLink(WStringView path) {
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  // A link to a folder is removed as a folder; neither call touches the target.
  const std::wstring native = NativePath(path).wstring();
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(native.c_str()) != FALSE
                                                      : DeleteFileW(native.c_str()) != FALSE;
}

std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

std::string FileErrorText(int error) {
  // The C run-time keeps the Win32 code of the call that failed beside errno.
  const unsigned long code = _doserrno;
  if (code != 0) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length != 0 && text != nullptr) {
      WString wide = win32::FromWide(text, length);
      // FormatMessageW allocated the text; it is freed once copied.
      LocalFree(text);
      while (!wide.empty() && (wide.back() == u'\n' || wide.back() == u'\r' || wide.back() == u' ')) wide.pop_back();
      return NarrowForLog(wide);
    }
  }
  // Used when there is no Win32 code or the system has no text for it.
  const char* text = std::strerror(error);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace platform
