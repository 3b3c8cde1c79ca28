#pragma once
// The local photo service (tools/photo_service) run as a child process for one
// test, and a photo folder for it to serve.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/spawned_process.h"

namespace test_support {

// One request as the service received it.
struct RecordedRequest {
  std::string method;
  std::string path;                            // with its query, exactly as sent
  std::map<std::string, std::string> headers;  // names as the client spelled them

  // Header value by case-insensitive name, empty when absent.
  std::string Header(std::string_view name) const;
};

// The certificate (chain) and key files of a service that speaks https.
struct ServiceTls {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

// Runs the service on 127.0.0.1 on a port the system picks, serving root; the
// destructor stops it (SIGTERM, then SIGKILL after 2 s). The constructor throws
// std::runtime_error when the service has not started within 10 s.
class PhotoServiceProcess {
 public:
  // With tls the service speaks https only; its Requests and ClearRequests are then
  // not available.
  explicit PhotoServiceProcess(const std::filesystem::path& root, const ServiceTls* tls = nullptr);
  ~PhotoServiceProcess();
  PhotoServiceProcess(const PhotoServiceProcess&) = delete;
  PhotoServiceProcess& operator=(const PhotoServiceProcess&) = delete;

  int port() const { return port_; }

  // "http://127.0.0.1:<port>" (https with TLS) followed by path (which starts with "/").
  std::string Url(std::string_view path) const;

  // Requests received since the start or the last ClearRequests, oldest first;
  // the service's own /_requests calls are not among them. Throws on failure.
  std::vector<RecordedRequest> Requests() const;

  // Forgets the requests received so far. Throws on failure.
  void ClearRequests();

 private:
  void Stop() { process_.Stop(); }

  std::string script_;
  // Its stdin is a pipe: the service stops by itself when that closes (the test died);
  // its stdout carries the "PORT <n>" line.
  SpawnedProcess process_;
  int port_ = 0;
  bool tls_ = false;
};

// Bytes of the small valid JPEG that WriteTestPhotoFolder writes as
// "<index>_<size>.jpg"; each index and size gives different bytes.
std::string TestPhotoJpeg(int index, std::string_view size);

// Fills root (created when missing) with count photos "<i>_XL.jpg" and
// "<i>_M.jpg" for i = 1..count, the later i with the later modification time,
// and the user "anna.k" owning photos 1..3 (fewer when count is smaller).
void WriteTestPhotoFolder(const std::filesystem::path& root, int count);

}  // namespace test_support
