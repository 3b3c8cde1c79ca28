/*
 * Builds the list of an Immich server's photos over several requests, then shapes the request for
 * a single photo. FetchList asks for the version first, because it picks the calls that follow,
 * and reads a shared link, a random batch or the chosen albums, with the link taking precedence.
 * The URLs it lists are the input of CacheName, which draws a file name from them, and of
 * PhotoRequest, which adds the credential the list leaves out. The monitor size has to be set
 * before FetchList, since the choice of rendition is made there.
 */
#include "sources/immich/immich_source.h"

#include <algorithm>

#include "settings/saver_settings.h"
#include "sources/immich/immich_client.h"

namespace {

// Pages of one album asked for at most: 250 photos each.
constexpr int kMaxAlbumPages = 400;

SourceRequest ToSourceRequest(const immich::Connection& connection, const immich::Request& call) {
  SourceRequest request;
  request.url = platform::Utf8ToWide(connection.server + call.path);
  if (!call.jsonBody.empty()) {
    request.method = "POST";
    request.body = call.jsonBody;
  }
  // Headers gives the API key only when the connection has one, so a shared link's calls carry no
  // key header.
  for (const platform::HttpHeader& header : immich::Headers(connection)) {
    request.headers.emplace_back(header.name, header.value);
  }
  return request;
}

// A refused or missing answer as the problem the dialog names.
SourceOutcome Refused(int status, const std::string& body, const std::string& what) {
  // Status 0 stands for no answer at all, so there is no body to explain; it falls to the default
  // case below, as a 5xx does.
  const std::string meaning = status == 0 ? "the server did not answer" : immich::ExplainStatus(status, body);
  switch (status) {
    case 401: return {SourceProblem::wrongKey, meaning};
    case 403: return {SourceProblem::missingPermission, meaning};
    case 404: return {SourceProblem::albumGone, meaning + ": " + what};
    default: return {SourceProblem::unreachable, meaning};
  }
}

}  // namespace

ImmichSource::ImmichSource(const SaverSettings& settings) : settings_(settings) {}

SourceOutcome ImmichSource::FetchList(SourceFetcher& fetcher, SourceList& list) {
  immich::Connection connection;
  if (!settings_.immichShare.empty()) {
    if (!immich::ParseSharedLink(platform::WideToUtf8(settings_.immichShare), connection)) {
      return {SourceProblem::wrongKey, "not a shared link"};
    }
  } else {
    // Paths begin with "/", so trailing slashes are cut here to keep the joined URL from having
    // two.
    connection.server = platform::WideToUtf8(settings_.immichServer);
    while (!connection.server.empty() && connection.server.back() == '/') connection.server.pop_back();
    connection.apiKey = settings_.immichKey;
  }
  std::string body;
  std::string error;
  // Each call hands over the same body, so an answer has to be parsed before the next call. The
  // connection is captured by reference and may still change after this line.
  const auto call = [&](const immich::Request& request) {
    return fetcher.Fetch(ToSourceRequest(connection, request), body);
  };
  int status = call(immich::VersionRequest());
  immich::Version version;
  if (status != 200) return Refused(status, body, "version");
  if (!immich::ParseVersion(body, version, error)) return {SourceProblem::unreachable, error};
  const immich::Api api = immich::ApiFor(version);
  // With a 3.0 server, a 1920x1080 monitor gives 1920 > 1440 and so the full size; a long side of
  // exactly 1440, or 0 for unknown, stays with the preview.
  connection.fullSize = immich::OffersFullSize(version) && longestSide_ > immich::kPreviewLongSide;

  std::vector<immich::Photo> photos;
  const auto readAlbum = [&](const std::string& albumId) -> SourceOutcome {
    // The server names the next page and 0 ends the loop. The separate count of requests stops an
    // album whose answers keep naming another page: 400 pages of 250 are at most 100,000 photos. A
    // stop request ends the loop without an error, keeping what was read.
    for (int page = 1, pages = 0; page != 0 && pages < kMaxAlbumPages && !fetcher.Stopping(); ++pages) {
      status = call(immich::AlbumRequest(api, connection, albumId, page));
      if (status != 200) return Refused(status, body, albumId);
      immich::Page answer;
      if (!immich::ParseAssets(body, api, true, connection, answer, error)) return {SourceProblem::unreachable, error};
      photos.insert(photos.end(), answer.photos.begin(), answer.photos.end());
      page = answer.nextPage;
    }
    return {};
  };
  if (!connection.shareKey.empty()) {
    status = call(immich::SharedLinkRequest(connection));
    if (status != 200) return Refused(status, body, "shared link");
    immich::Page answer;
    if (!immich::ParseSharedLinkAnswer(body, connection, answer, error)) return {SourceProblem::albumGone, error};
    photos = answer.photos;
    // From 3.0 on the link's album lists no assets of its own.
    if (photos.empty() && !answer.albumId.empty()) {
      if (const SourceOutcome outcome = readAlbum(answer.albumId); outcome.problem != SourceProblem::none) {
        return outcome;
      }
    }
  } else if (settings_.immichAlbums.empty()) {
    status = call(immich::RandomRequest(api, immich::kRandomBatch));
    if (status != 200) return Refused(status, body, "random");
    immich::Page answer;
    if (!immich::ParseAssets(body, api, false, connection, answer, error)) return {SourceProblem::unreachable, error};
    photos = answer.photos;
  } else {
    for (const platform::WString& album : settings_.immichAlbums) {
      if (fetcher.Stopping()) break;
      // One album that fails ends the whole fetch, and the photos of the albums before it are
      // dropped with it.
      if (const SourceOutcome outcome = readAlbum(platform::WideToUtf8(album)); outcome.problem != SourceProblem::none) {
        return outcome;
      }
    }
  }
  // The list is filled only from here on, so the error returns above leave it untouched.
  // KindOfListName recognises this same text, so the two must change together.
  list.name = "immich";
  for (immich::Photo& photo : photos) {
    SourcePhoto listed;
    // A shared link's key stays out of the list file and the credits: PhotoRequest adds it.
    listed.url = immich::WithoutShareKey(photo.url, connection);
    listed.id = std::move(photo.id);
    listed.author = std::move(photo.owner);
    listed.description = std::move(photo.description);
    listed.date = std::move(photo.date);
    list.photos.push_back(std::move(listed));
  }
  if (list.photos.empty()) return {SourceProblem::noPhotos, "no photo in the library or albums"};
  return {};
}

// Gives an empty name for a URL that does not have the expected form. An id of 0a1b-22 with
// size=fullsize becomes "immich-0a1b-22-full", so the two renditions of one photo do not share a
// cache file.
platform::WString ImmichSource::CacheName(std::string_view url) const {
  // ".../api/assets/<id>/thumbnail?size=preview|fullsize": the name comes from the id.
  constexpr std::string_view kAssets = "/api/assets/";
  const std::size_t start = url.find(kAssets);
  if (start == std::string_view::npos) return {};
  const std::string_view rest = url.substr(start + kAssets.size());
  const std::size_t end = rest.find('/');
  if (end == std::string_view::npos || end == 0 || end > 64) return {};
  for (const char c : rest.substr(0, end)) {
    // Only lower-case hex digits and dashes pass, so the id can hold no path separator or dot when
    // it becomes a file name.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return {};
  }
  const bool full = rest.find("size=fullsize") != std::string_view::npos;
  return platform::WidenAscii("immich-" + std::string(rest.substr(0, end)) + (full ? "-full" : ""));
}

SourceRequest ImmichSource::PhotoRequest(std::string_view url) const {
  SourceRequest request;
  request.url = platform::Utf8ToWide(url);
  immich::Connection share;
  if (!settings_.immichShare.empty() && immich::ParseSharedLink(platform::WideToUtf8(settings_.immichShare), share)) {
    // The link's key only to the link's own server, as the server asks: in the query.
    if (url.substr(0, share.server.size() + 1) == share.server + "/") {
      request.url = platform::Utf8ToWide(immich::WithShareKey(url, share));
    }
    return request;
  }
  // The key goes only to the configured server, whose address begins the photo's URL.
  std::string server = platform::WideToUtf8(settings_.immichServer);
  while (!server.empty() && server.back() == '/') server.pop_back();
  // A link that is set but does not parse gets this far, and the first condition then keeps the
  // API key out of the request.
  if (settings_.immichShare.empty() && !settings_.immichKey.empty() && !server.empty() &&
      url.substr(0, server.size() + 1) == server + "/") {
    request.headers.emplace_back("x-api-key", settings_.immichKey);
  }
  return request;
}

void ImmichSource::SetLargestMonitor(std::int32_t width, std::int32_t height) {
  longestSide_ = std::max(width, height);
}

std::int32_t ImmichSource::KindOfListName(std::string_view name) const {
  return name == "immich" ? kImmichListKind : 0;
}
