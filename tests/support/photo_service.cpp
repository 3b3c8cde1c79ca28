/*
 * Runs the photo service as a child process, queries it over HTTP on the loopback address and
 * builds the photo folder it serves. A test fills a folder with WriteTestPhotoFolder and passes it
 * to the constructor, which starts the service and reads the port it chose from its first output
 * line. Url, Requests and ClearRequests all rely on that port. Requests decodes a line format with
 * one request per line and escaped fields separated by tabs.
 */
#include "support/photo_service.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/loopback_http.h"

#ifndef PHOTOSCR_TEST_SOURCE_DIR
#error "PHOTOSCR_TEST_SOURCE_DIR must name the source tree"
#endif

namespace test_support {
namespace {

// How long the service may take to print its port; Python starts in well under a second.
constexpr auto kStartTimeout = std::chrono::seconds(10);
// Photos of the user "anna.k" in a test folder.
constexpr int kUserPhotoCount = 3;

// An 8x8 baseline JPEG; test photos are this picture with a comment segment naming them.
constexpr unsigned char kTinyJpeg[] = {
  0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01,
  0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43,
  0x00, 0x10, 0x0b, 0x0c, 0x0e, 0x0c, 0x0a, 0x10, 0x0e, 0x0d, 0x0e, 0x12,
  0x11, 0x10, 0x13, 0x18, 0x28, 0x1a, 0x18, 0x16, 0x16, 0x18, 0x31, 0x23,
  0x25, 0x1d, 0x28, 0x3a, 0x33, 0x3d, 0x3c, 0x39, 0x33, 0x38, 0x37, 0x40,
  0x48, 0x5c, 0x4e, 0x40, 0x44, 0x57, 0x45, 0x37, 0x38, 0x50, 0x6d, 0x51,
  0x57, 0x5f, 0x62, 0x67, 0x68, 0x67, 0x3e, 0x4d, 0x71, 0x79, 0x70, 0x64,
  0x78, 0x5c, 0x65, 0x67, 0x63, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x11, 0x12,
  0x12, 0x18, 0x15, 0x18, 0x2f, 0x1a, 0x1a, 0x2f, 0x63, 0x42, 0x38, 0x42,
  0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63,
  0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63,
  0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63,
  0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63,
  0x63, 0x63, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x00, 0x08, 0x03,
  0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xff, 0xc4, 0x00,
  0x15, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0xff, 0xc4, 0x00, 0x16,
  0x10, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x61, 0xff, 0xc4, 0x00, 0x15,
  0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x06, 0xff, 0xc4, 0x00, 0x18, 0x11,
  0x00, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x15, 0x51, 0x52, 0xff, 0xda, 0x00,
  0x0c, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00, 0x99,
  0xab, 0x40, 0x52, 0xcb, 0x5b, 0x91, 0x54, 0x58, 0xd3, 0xff, 0xd9
};

// The script's path as the host's python3 opens it (the source tree is a folder
// of the Linux host on both builds).
std::string ServiceScript() {
  const char* from_ctest = std::getenv("PHOTOSCR_SOURCE_DIR");
  // The environment variable wins over the compiled-in path; an empty value counts as unset.
  const std::string source = from_ctest && *from_ctest ? from_ctest : PHOTOSCR_TEST_SOURCE_DIR;
  return source + "/tools/photo_service/photo_service.py";
}

// The photo folder as the service on the host sees it.
std::string ServiceRoot(const std::filesystem::path& root) {
#ifdef _WIN32
  return HostPath(root);
#else
  return root.string();
#endif
}

// Reverses the %XX escapes of the service's line format.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Decodes only a percent sign followed by two hex digits: "%09" becomes a tab, while "50%" and
    // "%zz" stay as they are. The casts are needed because isxdigit is undefined for negative char
    // values.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Keeps empty parts, so "a,,b" gives three and an empty text gives one empty part; the result is
// never empty. The parts are views into text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == text.npos ? text.npos : end - start));
    if (end == text.npos) return parts;
    start = end + 1;
  }
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // This form of std::equal takes both ends, so names of different lengths compare unequal without
  // reading past the shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out a failed write while it can still be reported; a file that could not
  // be opened fails this check as well.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  // Scans the whole map because its keys are case-sensitive. If a name occurs in two spellings,
  // the first in map order wins.
  for (const auto& [key, value] : headers) {
    if (EqualsNoCase(key, name)) return value;
  }
  return {};
}

namespace {

// Port 0 lets the system pick a free port, so tests running side by side do not collide.
std::vector<std::string> ServiceCommand(const std::string& script, const std::filesystem::path& root,
                                        const ServiceTls* tls) {
  // --exit-with-stdin: the service also stops when the test process dies and its stdin closes.
  std::vector<std::string> command{"python3", script, "--root", ServiceRoot(root), "--port", "0", "--exit-with-stdin"};
  if (tls != nullptr) {
    command.insert(command.end(), {"--tls-cert", ServiceRoot(tls->certificate), "--tls-key", ServiceRoot(tls->key)});
  }
  return command;
}

}  // namespace

// The members are initialized in declaration order: script_ must stay declared before process_,
// whose command line uses it.
PhotoServiceProcess::PhotoServiceProcess(const std::filesystem::path& root, const ServiceTls* tls)
    : script_(ServiceScript()),
      process_(ServiceCommand(script_, root, tls), {.environment = {}, .stdinPipe = true, .dieWithParent = false}),
      tls_(tls != nullptr) {
  // The first stdout line is "PORT <n>"; the service writes nothing else there.
  std::string line;
  std::string failure;
  switch (process_.ReadLine(line, kStartTimeout)) {
    case LineResult::kLine:
      // A missing prefix leaves port_ at 0 and atoi gives 0 for text that is no number, so the
      // range check below catches both. "PORT 43127" yields 43127.
      if (line.starts_with("PORT ")) port_ = std::atoi(line.c_str() + 5);
      if (port_ <= 0 || port_ > 65535) failure = "unexpected first line: " + line;
      break;
    case LineResult::kTimedOut:
      failure = "no port within 10 s";
      break;
    case LineResult::kClosed:
      failure = "it exited before listening (see its stderr above)";
      break;
  }
  if (!failure.empty()) {
    // The destructor does not run for an object whose constructor throws, so the child is stopped
    // here.
    Stop();
    throw std::runtime_error("photo service " + script_ + " did not start: " + failure);
  }
}

PhotoServiceProcess::~PhotoServiceProcess() { Stop(); }

std::string PhotoServiceProcess::Url(std::string_view path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> PhotoServiceProcess::Requests() const {
  // Refused up front, before any connection to the TLS port is tried.
  if (tls_) throw std::runtime_error("the requests of an https service are not recorded here");
  HttpResponse response = HttpExchange(port_, "GET", "/_requests?format=lines");
  if (response.status() != 200) {
    throw std::runtime_error("GET /_requests answered " + std::to_string(response.status()));
  }
  std::vector<RecordedRequest> requests;
  for (std::string_view line : Split(response.body, '\n')) {
    // A newline at the end of the body yields one last empty part, which is no request.
    if (line.empty()) continue;
    std::vector<std::string_view> fields = Split(line, '\t');
    // Unescaped only after splitting, so an escaped tab or newline inside a value cannot be taken
    // for a separator.
    std::string request_line = Unescape(fields[0]);
    size_t space = request_line.find(' ');
    RecordedRequest request;
    // "GET /a?b=1" becomes method "GET" and path "/a?b=1". Without a space the whole text is the
    // method and the path stays empty.
    request.method = request_line.substr(0, space);
    request.path = space == std::string::npos ? std::string() : request_line.substr(space + 1);
    for (size_t i = 1; i < fields.size(); ++i) {
      std::string header = Unescape(fields[i]);
      size_t colon = header.find(": ");
      if (colon == std::string::npos) continue;
      // Cut at the first ": ", so a value that contains another one stays whole. A header repeated
      // in the same spelling keeps its last value.
      request.headers[header.substr(0, colon)] = header.substr(colon + 2);
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

void PhotoServiceProcess::ClearRequests() {
  HttpResponse response = HttpExchange(port_, "DELETE", "/_requests");
  // Any other answer throws, so a test cannot mistake old requests for new ones.
  if (response.status() != 204) {
    throw std::runtime_error("DELETE /_requests answered " + std::to_string(response.status()));
  }
}

std::string TestPhotoJpeg(int index, std::string_view size) {
  // A COM segment right after the start-of-image marker keeps the JPEG valid.
  const std::string comment = "photoscr test photo " + std::to_string(index) + " " + std::string(size);
  // The length field counts its own two bytes but not the marker. For index 1 and "XL" the comment
  // has 24 characters, so the length is 26, written high byte first as 00 1a. It has to fit in 16
  // bits.
  const size_t segment_length = comment.size() + 2;
  // The first two bytes are the start-of-image marker; the rest of the picture follows after the
  // inserted segment.
  std::string bytes(reinterpret_cast<const char*>(kTinyJpeg), 2);
  bytes += "\xff\xfe";
  bytes.push_back(static_cast<char>(segment_length >> 8));
  bytes.push_back(static_cast<char>(segment_length & 0xff));
  bytes += comment;
  bytes.append(reinterpret_cast<const char*>(kTinyJpeg) + 2, sizeof kTinyJpeg - 2);
  return bytes;
}

void WriteTestPhotoFolder(const std::filesystem::path& root, int count) {
  // Creates root as well when it is missing.
  std::filesystem::create_directories(root / "users");
  // Spread the times a second apart in the past so the newest-first order is certain.
  const auto oldest = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::string user_list;
  for (int i = 1; i <= count; ++i) {
    for (std::string_view size : {"XL", "M"}) {
      const auto path = root / (std::to_string(i) + "_" + std::string(size) + ".jpg");
      WriteBytes(path, TestPhotoJpeg(i, size));
      // Set after writing, since writing would update the time again. Both sizes of a photo share
      // one time, and the times stay in the past for counts below 3600.
      std::filesystem::last_write_time(path, oldest + std::chrono::seconds(i));
    }
    // With a count of 5 the list holds 1, 2 and 3, one per line; with a count of 2 it holds 1 and
    // 2.
    if (i <= kUserPhotoCount) user_list += std::to_string(i) + "\n";
  }
  // Written even when count is 0, so the user's file exists with an empty list.
  WriteBytes(root / "users" / "anna.k.txt", user_list);
}

}  // namespace test_support
