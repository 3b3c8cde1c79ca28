/*
 * Describes the running system, names the user and makes random GUIDs. QuerySystemVersion takes
 * the text of the first os-release file that opens, lets OsReleaseValue find PRETTY_NAME in it and
 * appends what uname reports. The user name and GUID functions work on their own. No state is kept
 * between calls, and a source that fails leaves its part of the result empty.
 */
#include "platform/system_info.h"

#include <errno.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/linux/os_release.h"

namespace platform {
namespace linux_detail {
namespace {

// The result is a view into `text`, so it lives no longer than that storage. Dropping \r lets
// files with CRLF line ends parse alike.
std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// A shell-style value: double quotes allow the escapes \" \\ \$ \`, single
// quotes take everything literally, an unquoted value ends at the line end.
std::string Unquote(std::string_view value) {
  std::string out;
  // The quote character now open, 0 outside quotes. The other kind of quote is plain text
  // meanwhile: "it's" in double quotes gives it's.
  char quote = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (c == quote) {
      quote = 0;
    } else if (c == '\\' && quote != '\'' && i + 1 < value.size()) {
      // The character after the backslash is taken as it is, so \$ gives $. A backslash that ends
      // the value has nothing to escape and is kept.
      out.push_back(value[++i]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// The search runs to the end because the last assignment wins, as in a shell: ID=a followed by
// ID=b gives b. A key with nothing after its = yields an empty string, not nullopt, so a caller's
// default does not apply.
std::optional<std::string> OsReleaseValue(std::string_view content, std::string_view key) {
  std::optional<std::string> found;
  while (!content.empty()) {
    const auto end = content.find('\n');
    std::string_view line = Trim(content.substr(0, end));
    content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)) != key) continue;
    found = Unquote(Trim(line.substr(eq + 1)));
  }
  return found;
}

}  // namespace linux_detail

namespace {

// os-release's own search order: the administrator's file, then the vendor's.
constexpr const char* kOsReleaseFiles[] = {"/etc/os-release", "/usr/lib/os-release"};

// Name the os-release format prescribes when a file gives no PRETTY_NAME.
constexpr char kDefaultPrettyName[] = "Linux";

std::optional<std::string> ReadOsRelease() {
  for (const char* path : kOsReleaseFiles) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
  return std::nullopt;
}

}  // namespace

SystemVersion QuerySystemVersion() {
  std::string text;
  // The default name is used only when a file was read; with no file the text stays empty and the
  // separator below is left out.
  if (const auto content = ReadOsRelease()) {
    text = linux_detail::OsReleaseValue(*content, "PRETTY_NAME").value_or(kDefaultPrettyName);
  }
  struct utsname names;
  if (::uname(&names) == 0) {
    if (!text.empty()) text += ", ";
    text += std::string(names.sysname) + " " + names.release;
  }
  SystemVersion version;
  version.description = Utf8ToWide(text);
  return version;
}

WString LogOnUserName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size, hence the fallback.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* result = nullptr;
  // A user id without an entry is no error to getpwuid_r: it returns 0 and leaves `result` null.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr || result->pw_name == nullptr) {
    return {};
  }
  // pw_name points into `buffer`, so it must be converted before returning.
  return Utf8ToWide(result->pw_name);
}

std::optional<Guid> NewGuid() {
  std::array<std::uint8_t, 16> bytes;
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal; the loop asks for
  // the rest.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    filled += static_cast<size_t>(got);
  }
  Guid guid;
  // The first byte is the highest: 12 34 56 78 (hex) becomes 0x12345678.
  guid.data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
               (std::uint32_t{bytes[2]} << 8) | bytes[3];
  guid.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  // Version 4 (random) in the top nibble of Data3, the RFC 4122 variant in Data4[0].
  guid.data3 = static_cast<std::uint16_t>((((bytes[6] << 8) | bytes[7]) & 0x0FFF) | 0x4000);
  for (size_t i = 0; i < guid.data4.size(); ++i) guid.data4[i] = bytes[8 + i];
  // Keeps the low six bits and sets the top two to binary 10, so 0xFF becomes 0xBF and 0x00
  // becomes 0x80.
  guid.data4[0] = static_cast<std::uint8_t>((guid.data4[0] & 0x3F) | 0x80);
  return guid;
}

}  // namespace platform
