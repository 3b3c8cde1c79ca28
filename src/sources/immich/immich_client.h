#pragma once
// The requests an Immich server is asked and its answers read into photos: no
// network here (the download worker fetches), so every rule is testable alone.
//
// The server's version picks the calls: before 1.116 random photos come from
// GET /api/assets/random; from 1.116 on from POST /api/search/random. An album's
// photos come with GET /api/albums/{id} before 3.0 and from POST
// /api/search/metadata with the album's id, page by page, from 3.0 on. The API key
// goes in the x-api-key header, never in a URL; a shared link's key is the link
// itself and goes in the query, as the server asks.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"

namespace immich {

// Largest answer read and deepest nesting of its JSON: far above any real answer
// (a page of 250 assets is under 1 MiB, about 6 levels deep).
inline constexpr std::size_t kMaxAnswerBytes = 16u * 1024 * 1024;
inline constexpr int kMaxJsonDepth = 64;

// The long side of the server's preview rendition as it comes by default (a setting
// of the server's): a monitor whose long side is larger gets the full-size rendition
// where the server has one.
inline constexpr int kPreviewLongSide = 1440;

// Photos asked for in one random batch, and in one page of an album.
inline constexpr int kRandomBatch = 100;
inline constexpr int kAlbumPageSize = 250;

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

enum class Api {
  kAssetsRandom,  // before 1.116
  kSearchRandom,  // 1.116 up to 3.0: albums still list their assets
  kSearchOnly,    // 3.0 on: album contents through the metadata search
};

struct Connection {
  std::string server;    // "https://photos.example.org:2283", without a trailing "/"
  std::string apiKey;    // empty with a shared link
  std::string shareKey;  // a shared link's key; empty with an API key
  bool fullSize = false; // the full-size rendition where the server has one
};

// One call: its path and query under the server, and a JSON body for a POST.
struct Request {
  std::string path;
  std::string jsonBody;  // empty: a GET
};

// One photo as the program caches and credits it.
struct Photo {
  std::string id;           // the asset's id, lower case
  std::string url;          // the rendition to download
  std::string cacheName;    // from the id only, never from the file's own name
  std::string owner;        // the owner's name
  std::string description;
  std::string date;         // when taken, as the server writes it
};

struct Page {
  std::vector<Photo> photos;
  int nextPage = 0;  // the page to ask for next; 0 when this was the last
  std::string albumId;  // a shared link's album
};

// An album as the settings dialog lists it for choosing.
struct Album {
  std::string id;    // lower case
  std::string name;  // as the server writes it
  int photos = 0;    // the server's count of its assets (videos too)
};

// Albums listed at most: the dialog shows them all in one list.
inline constexpr std::size_t kMaxListedAlbums = 1000;

// The headers of every call: the API key, when there is one, and the JSON asked for.
[[nodiscard]] std::vector<platform::HttpHeader> Headers(const Connection& connection);

// A shared link ("https://host/share/KEY") split into the server and its key; false
// for anything else.
[[nodiscard]] bool ParseSharedLink(std::string_view link, Connection& connection);

[[nodiscard]] Request VersionRequest();
[[nodiscard]] Request RandomRequest(Api api, int count);
[[nodiscard]] Request AlbumRequest(Api api, const Connection& connection, const std::string& albumId, int page);
[[nodiscard]] Request SharedLinkRequest(const Connection& connection);
// GET /api/albums: the albums of the key's user and those shared with them (every version).
[[nodiscard]] Request AlbumsRequest();

[[nodiscard]] Api ApiFor(const Version& version);

// True when the server's thumbnail call offers the full-size rendition
// (size=fullsize): from 3.0 on. 1.112 knows only preview and thumbnail; the versions
// between are not known to have it, so they get the preview.
[[nodiscard]] bool OffersFullSize(const Version& version);

// The answers. Each gives false with error set to a short reason when the answer is
// not what the call returns (too long, too deep, not JSON, missing fields).
[[nodiscard]] bool ParseVersion(std::string_view json, Version& version, std::string& error);
// A random batch or an album's page (the call's api says which shape to read).
// Videos, trashed, offline, hidden and locked assets, and ids that are no plain
// ids, are left out.
[[nodiscard]] bool ParseAssets(std::string_view json, Api api, bool albumCall, const Connection& connection,
                               Page& page, std::string& error);
// GET /api/shared-links/me: the album it shares, and its assets when listed.
[[nodiscard]] bool ParseSharedLinkAnswer(std::string_view json, const Connection& connection, Page& page,
                                         std::string& error);

// The answer to AlbumsRequest: albums with plain ids, at most kMaxListedAlbums.
[[nodiscard]] bool ParseAlbums(std::string_view json, std::vector<Album>& albums, std::string& error);

// A photo's URL with a shared link's key taken off its end (as stored in the list
// and in a saved photo's credits), and put back on for the request only; either
// unchanged without a shared link.
[[nodiscard]] std::string WithoutShareKey(std::string_view url, const Connection& connection);
[[nodiscard]] std::string WithShareKey(std::string_view url, const Connection& connection);

// What a refused answer means, for the log and the settings dialog: 401 a wrong
// key, 403 a missing permission (named when the server names it), 404 an album
// that is gone, 5xx the server's own failure.
[[nodiscard]] std::string ExplainStatus(int status, std::string_view body);

// True when the answer may be read at all: not longer than kMaxAnswerBytes, JSON
// nested no deeper than kMaxJsonDepth.
[[nodiscard]] bool WithinLimits(std::string_view json, std::string& error);

}  // namespace immich
