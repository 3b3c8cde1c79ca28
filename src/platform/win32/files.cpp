/*
 * Carries out file queries, folder creation and whole-file writes through Windows calls, and words
 * their errors. The functions share no state and report failure by their return value; those that
 * query or write a path refuse an empty one.
 */
#include "platform/files.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/win32/wide.h"

namespace platform {

using win32::Wide;

std::filesystem::path NativePath(WStringView path) { return std::filesystem::path(win32::ToWString(path)); }

std::size_t NativeNameLength(WStringView name) { return name.size(); }

bool FileExists(WStringView path) {
  // True for a folder as well as a file.
  return !path.empty() && PathFileExistsW(Wide(WString(path))) != FALSE;
}

std::optional<std::uint64_t> FileSize(WStringView path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !GetFileAttributesExW(Wide(WString(path)), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  // A high part of 1 and a low part of 5 give 4294967301.
  return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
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
  // The temporary file sits beside the target, so the final move is a rename within one volume.
  const WString folder = slash == WString::npos ? WString(u".") : target.substr(0, slash);
  // A name of its own per thread and attempt; CREATE_NEW refuses a name in use.
  HANDLE file = INVALID_HANDLE_VALUE;
  WString temp;
  for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = folder + u"\\.photoscr-" + WidenAscii(std::to_string(GetCurrentThreadId())) + u"-" +
           WidenAscii(std::to_string(GetTickCount64())) + u"-" + WidenAscii(std::to_string(attempt));
    file = CreateFileW(Wide(temp), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Another name cannot help against other errors, such as a missing folder.
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    // WriteFile takes a 32-bit count, so 3 GiB goes out in pieces of at most 1 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written > 0;
    done += written;
  }
  // Closes even after a failed write, and before the move, since the file was opened without
  // sharing.
  ok = CloseHandle(file) && ok;
  ok = ok && MoveFileExW(Wide(temp), Wide(target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  // A failure leaves no temporary file behind, and the target is replaced only after a complete
  // write.
  if (!ok) DeleteFileW(Wide(temp));
  return ok;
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
