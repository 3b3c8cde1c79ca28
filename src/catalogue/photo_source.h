#pragma once
// A photo source: where the photos of the slideshow come from. The photo storage
// asks its source for a list on the download worker's thread, names each photo's
// cache file through it and fetches each photo with the request it gives; the
// source knows its own URLs, headers and answer formats, the storage none of them.
//
// One implementation per source lives under src/sources/<name>/; MakePhotoSource
// (src/sources/photo_sources.h) picks one from the settings through a table.
//
// Threads: FetchList runs on the worker; CacheName and PhotoRequest run on either
// thread (under the storage's list lock), so they only read what the source was
// made with.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.h"

// The sources a user can choose: the stored value of the `source` setting. A
// missing or unknown stored value means the photo service.
enum class SourceKind : std::int32_t {
  service = 0,  // the photo service's feeds (the default)
  folders = 1,  // the user's own folders, read where they are
  immich = 2,   // an Immich server: an API key or a shared link
  feed = 3,     // an RSS 2.0 or Atom photo feed
};

// One HTTP request a source asks for. The headers (an API key) are never logged
// and never put into a URL.
struct SourceRequest {
  platform::WString url;  // http or https
  std::string method = "GET";  // "GET" or "POST"
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::string body;  // POST only; sent as application/json
};

// A photo as a source lists it, UTF-8. For a source that caches its photos, url
// is what PhotoRequest fetches and CacheName names; for one that reads photos in
// place, it is the photo file's full path.
struct SourcePhoto {
  std::string url;
  std::string id;           // the source's own id, kept in the list file; may be empty
  std::string author;       // credits: the login, owner or creator; empty when unknown
  std::string description;  // credits; empty when none
  std::string date;         // credits: when it was taken, ISO 8601; empty when unknown
  bool adult = false;
};

// What a list fetch gave.
struct SourceList {
  // The "name" of the stored list file ("top", "new", "user" for the photo service);
  // empty writes no name, and such a list file is never read back.
  std::string name;
  std::vector<SourcePhoto> photos;
};

// Why a fetch gave no usable list; the settings dialog names it to the user.
enum class SourceProblem {
  none,               // a list came (it may still hold no photo)
  unreachable,        // no answer, a time-out, a 5xx: the feed failed, retried later
  wrongKey,           // 401: the API key or shared link is not accepted
  missingPermission,  // 403: the key lacks a permission (detail names it)
  albumGone,          // 404: a chosen album no longer exists (detail names it)
  noPhotos,           // an answer without one photo: an empty folder, album or feed
  notPhotoFeed,       // the answer is not a feed with photos in it
};

struct SourceOutcome {
  SourceProblem problem = SourceProblem::none;
  std::string detail;  // for the log and the dialog; never a secret
};

// What the worker offers a source while it fetches a list.
class SourceFetcher {
 public:
  // Makes one request; the answer's body goes into body (emptied first, at most
  // the feed limit of the download worker). Returns the HTTP status, or 0 when no
  // answer came (no connection, a time-out, a cut-off body, a stop).
  [[nodiscard]] virtual int Fetch(const SourceRequest& request, std::string& body) = 0;
  // True once the worker is being stopped: a long walk or fetch ends at once.
  [[nodiscard]] virtual bool Stopping() const = 0;
  // A source that finds its photos one by one (a folder walk) hands each over as
  // soon as it is found, so the first one shows before the list is complete;
  // FetchList then returns the photos found after the last one handed over.
  virtual void Found(SourcePhoto photo) = 0;

 protected:
  ~SourceFetcher() = default;
};

class PhotoSource {
 public:
  virtual ~PhotoSource() = default;

  [[nodiscard]] virtual SourceKind Kind() const = 0;

  // The folder, below the data folder, that holds this source's list files and
  // cached photos ("images" for the photo service); each source has its own, so no
  // cache name of one can meet a file of another. Empty for a source whose photos
  // are read where they are: nothing is cached and no list file is written.
  [[nodiscard]] virtual platform::WString CacheFolder() const = 0;

  // The request of a list that one answer makes (the photo service's feed, a photo
  // feed). By default none (an empty url): the source needs several requests, or none,
  // and FetchList makes them.
  [[nodiscard]] virtual SourceRequest ListRequest() const { return {}; }

  // Reads the answer to ListRequest into list; kind is the kind of the list being
  // built. Either thread; never throws. A source without a single request reads no
  // answer: unreachable.
  [[nodiscard]] virtual SourceOutcome ReadList(const std::string& body, std::int32_t kind, SourceList& list) const {
    static_cast<void>(body);
    static_cast<void>(kind);
    static_cast<void>(list);
    return {SourceProblem::unreachable, "this source's list is not one answer"};
  }

  // Worker thread: fetches the list. By default the one request of ListRequest,
  // its answer read by ReadList; a source whose ListRequest has no url makes its own.
  [[nodiscard]] virtual SourceOutcome FetchList(SourceFetcher& fetcher, SourceList& list) {
    std::string body;
    const int status = fetcher.Fetch(ListRequest(), body);
    if (status != 200) return {SourceProblem::unreachable, "the list did not come (" + std::to_string(status) + ")"};
    return ReadList(body, ListKind(), list);
  }

  // The name of the cache file of the photo listed under url: a plain file name in
  // CacheFolder(), or empty when the photo cannot be cached (never downloaded).
  [[nodiscard]] virtual platform::WString CacheName(std::string_view url) const = 0;

  // The request that fetches the photo listed under url: by default a plain GET of it.
  [[nodiscard]] virtual SourceRequest PhotoRequest(std::string_view url) const {
    SourceRequest request;
    request.url = platform::Utf8ToWide(url);
    return request;
  }

  // The kind of a stored list file's name: one of this source's list kinds, or 0
  // for any other name (a default list, whose photos lie in the default folder).
  [[nodiscard]] virtual std::int32_t KindOfListName(std::string_view name) const = 0;

  // The size of the largest monitor in pixels, told before the first list fetch (0
  // when unknown): a source whose server offers a photo in several sizes picks the
  // one that fills it. Main thread, before the worker starts.
  virtual void SetLargestMonitor(std::int32_t width, std::int32_t height) {
    static_cast<void>(width);
    static_cast<void>(height);
  }

  // The kind of the lists this source's fetches make (1..3 the photo service's
  // feeds); compared with the stored list's when another process stored one meanwhile.
  [[nodiscard]] virtual std::int32_t ListKind() const = 0;
};
