/*
 * Builds the paths, bodies and headers of calls to a photo server and reads its JSON answers;
 * sending is left to the caller. The version comes first: ApiFor turns it into the Api that
 * RandomRequest and AlbumRequest need, and ParseAssets must get the same Api to know the answer's
 * shape. The list, version and shared link readers go through Parse, which checks size and depth
 * before parsing, and assets end in ReadAsset, which decides what is shown. Nothing is kept
 * between calls; a Connection carries the server, the keys and the size wanted.
 */
#include "sources/immich/immich_client.h"

#include <nlohmann/json.hpp>

namespace immich {
namespace {

using Json = nlohmann::json;

// A plain asset or album id: hex digits and dashes, as the server's uuids. Anything
// else would change the URL or the cache name it goes into.
bool IsPlainId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The query part of a URL: every byte but the unreserved ones percent-encoded.
std::string QueryValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Unsigned, because a negative char would index outside kHex: the bytes C3 A9 become "%C3%A9",
    // and "/" becomes "%2F".
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_' ||
        u == '.' || u == '~') {
      out.push_back(c);
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

// first is "?" when the path has no query yet and "&" when it has one. Without a share key the
// result is empty, so callers append it unconditionally.
std::string ShareQuery(const Connection& connection, char first) {
  if (connection.shareKey.empty()) return {};
  return std::string(1, first) + "key=" + QueryValue(connection.shareKey);
}

// A missing field, a null and a value of another type all read as empty, so callers can use this
// on optional objects without checks of their own.
std::string Text(const Json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool Flag(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool Parse(std::string_view json, Json& out, std::string& error) {
  if (!WithinLimits(json, error)) return false;
  out = Json::parse(json.begin(), json.end(), nullptr, false);
  if (out.is_discarded()) {
    error = "not JSON";
    return false;
  }
  return true;
}

// One asset read into a photo; false for what the slideshow does not show.
bool ReadAsset(const Json& asset, bool albumCall, const Connection& connection, const std::string& albumOwner,
               Photo& photo) {
  if (!asset.is_object() || Text(asset, "type") != "IMAGE") return false;
  if (Flag(asset, "isTrashed") || Flag(asset, "isOffline")) return false;
  // The timeline's photos; an album chosen by the user also shows its archived ones.
  const std::string visibility = Text(asset, "visibility");
  if (!visibility.empty() && visibility != "timeline" && !(albumCall && visibility == "archive")) return false;
  if (visibility.empty() && Flag(asset, "isArchived") && !albumCall) return false;
  const std::string id = Text(asset, "id");
  if (!IsPlainId(id)) return false;
  // One spelling per id, so the same asset cannot get two URLs or two cache names.
  photo.id = Lower(id);
  const char* size = connection.fullSize ? "fullsize" : "preview";
  // The share key goes last because WithoutShareKey and WithShareKey look for it at the end of the
  // URL.
  photo.url = connection.server + "/api/assets/" + photo.id + "/thumbnail?size=" + size +
              ShareQuery(connection, '&');
  // The two sizes get different names, so a cached preview is not taken for the full image.
  photo.cacheName = std::string("immich-") + photo.id + (connection.fullSize ? "-full" : "");
  // A null "owner" or "exifInfo" is not replaced by the default object, but Text reads it as empty
  // all the same.
  photo.owner = Text(asset.value("owner", Json::object()), "name");
  if (photo.owner.empty()) photo.owner = albumOwner;
  const Json exif = asset.value("exifInfo", Json::object());
  photo.description = Text(exif, "description");
  photo.date = Text(exif, "dateTimeOriginal");
  if (photo.date.empty()) photo.date = Text(asset, "localDateTime");
  if (photo.date.empty()) photo.date = Text(asset, "fileCreatedAt");
  return true;
}

void ReadAssets(const Json& assets, bool albumCall, const Connection& connection, const std::string& albumOwner,
                Page& page) {
  if (!assets.is_array()) return;
  for (const Json& asset : assets) {
    Photo photo;
    if (ReadAsset(asset, albumCall, connection, albumOwner, photo)) page.photos.push_back(std::move(photo));
  }
}

// The album's owner: "owner" before 3.0, the first of "albumUsers" with the role
// "owner" from 3.0 on.
std::string AlbumOwner(const Json& album) {
  std::string owner = Text(album.value("owner", Json::object()), "name");
  const auto users = album.find("albumUsers");
  if (owner.empty() && users != album.end() && users->is_array()) {
    for (const Json& user : *users) {
      if (Text(user, "role") == "owner") return Text(user.value("user", Json::object()), "name");
    }
  }
  return owner;
}

}  // namespace

std::vector<platform::HttpHeader> Headers(const Connection& connection) {
  std::vector<platform::HttpHeader> headers{{"Accept", "application/json"}};
  if (!connection.apiKey.empty()) headers.push_back({"x-api-key", connection.apiKey});
  return headers;
}

// Undoes WithShareKey: cuts the key only when the URL ends with exactly the text ShareQuery
// builds, encoding included, and returns other URLs unchanged.
std::string WithoutShareKey(std::string_view url, const Connection& connection) {
  const std::string query = ShareQuery(connection, '&');
  if (query.empty() || !url.ends_with(query)) return std::string(url);
  return std::string(url.substr(0, url.size() - query.size()));
}

// Adds nothing when the key is already at the end, so calling it twice changes nothing more. The
// "&" means url must have a query already, as ReadAsset's photo URLs do.
std::string WithShareKey(std::string_view url, const Connection& connection) {
  const std::string query = ShareQuery(connection, '&');
  if (query.empty() || url.ends_with(query)) return std::string(url);
  return std::string(url) + query;
}

// Writes to connection only after each check has passed, so a refused link leaves it as it was.
bool ParseSharedLink(std::string_view link, Connection& connection) {
  const std::size_t scheme = link.find("://");
  if (scheme == std::string_view::npos) return false;
  const std::string_view protocol = link.substr(0, scheme);
  if (protocol != "http" && protocol != "https") return false;
  const std::size_t share = link.find("/share/", scheme + 3);
  if (share == std::string_view::npos) return false;
  std::string_view key = link.substr(share + 7);
  // find_first_of gives npos when nothing follows the key, and substr then keeps it whole;
  // "abc?x=1" becomes "abc".
  key = key.substr(0, key.find_first_of("/?#"));
  if (key.empty()) return false;
  connection.server = std::string(link.substr(0, share));
  connection.shareKey = std::string(key);
  // A shared link stands on its own key: with apiKey empty, Headers sends no x-api-key.
  connection.apiKey.clear();
  return true;
}

Request VersionRequest() { return {"/api/server/version", {}}; }

Request RandomRequest(Api api, int count) {
  if (api == Api::kAssetsRandom) return {"/api/assets/random?count=" + std::to_string(count), {}};
  const Json body = {{"size", count}, {"type", "IMAGE"}, {"visibility", "timeline"}, {"withExif", true}};
  return {"/api/search/random", body.dump()};
}

Request AlbumRequest(Api api, const Connection& connection, const std::string& albumId, int page) {
  // This form ignores page, as its answer holds the album's assets directly; only the search below
  // is asked for page by page.
  if (api != Api::kSearchOnly) return {"/api/albums/" + QueryValue(albumId) + ShareQuery(connection, '?'), {}};
  const Json body = {{"albumIds", Json::array({albumId})}, {"type", "IMAGE"},    {"withExif", true},
                     {"size", kAlbumPageSize},             {"page", page < 1 ? 1 : page}};
  return {"/api/search/metadata" + ShareQuery(connection, '?'), body.dump()};
}

Request SharedLinkRequest(const Connection& connection) {
  return {"/api/shared-links/me" + ShareQuery(connection, '?'), {}};
}

Request AlbumsRequest() { return {"/api/albums", {}}; }

bool ParseAlbums(std::string_view json, std::vector<Album>& albums, std::string& error) {
  albums.clear();
  Json answer;
  if (!Parse(json, answer, error)) return false;
  if (!answer.is_array()) {
    error = "no album list";
    return false;
  }
  for (const Json& item : answer) {
    // Counts albums taken, not items seen: entries with a bad id do not use up the limit.
    if (albums.size() == kMaxListedAlbums) break;
    const std::string id = Text(item, "id");
    if (!IsPlainId(id)) continue;
    const auto count = item.find("assetCount");
    const int photos = count != item.end() && count->is_number_integer() ? count->get<int>() : 0;
    albums.push_back({Lower(id), Text(item, "albumName"), photos});
  }
  return true;
}

// 1.115 gives kAssetsRandom, 1.116 and all of 2 give kSearchRandom, and 3.0 gives kSearchOnly.
// Major 0 reaches the last line and counts as the oldest.
Api ApiFor(const Version& version) {
  if (version.major >= 3) return Api::kSearchOnly;
  if (version.major == 1 && version.minor < 116) return Api::kAssetsRandom;
  return version.major < 1 ? Api::kAssetsRandom : Api::kSearchRandom;
}

bool OffersFullSize(const Version& version) { return version.major >= 3; }

bool WithinLimits(std::string_view json, std::string& error) {
  if (json.size() > kMaxAnswerBytes) {
    error = "answer longer than " + std::to_string(kMaxAnswerBytes) + " bytes";
    return false;
  }
  // The depth counted before any parser sees the text, outside strings.
  int depth = 0;
  // Brackets inside strings do not nest, so strings are followed, escapes included: in "a\"[" the
  // escaped quote does not end the string and the "[" is not counted.
  bool inString = false;
  bool escaped = false;
  for (const char c : json) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        error = "answer nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        return false;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

bool ParseVersion(std::string_view json, Version& version, std::string& error) {
  Json answer;
  if (!Parse(json, answer, error)) return false;
  // end() also stands for an answer that is no object, so one test covers both. A number in quotes
  // or with a fraction is refused.
  const auto number = [&answer](const char* name, int& out) {
    const auto it = answer.is_object() ? answer.find(name) : answer.end();
    if (it == answer.end() || !it->is_number_integer()) return false;
    out = it->get<int>();
    return true;
  };
  if (!number("major", version.major) || !number("minor", version.minor) || !number("patch", version.patch)) {
    error = "no server version";
    return false;
  }
  return true;
}

// Reads three shapes: a bare array for random photos, "assets" with "items" and "nextPage" for a
// search, and an album object with its "assets". page is reset first, so a failure leaves no
// photos of an earlier call.
bool ParseAssets(std::string_view json, Api api, bool albumCall, const Connection& connection, Page& page,
                 std::string& error) {
  page = Page();
  Json answer;
  if (!Parse(json, answer, error)) return false;
  if (!albumCall) {
    if (!answer.is_array()) {
      error = "no list of assets";
      return false;
    }
    ReadAssets(answer, false, connection, {}, page);
    return true;
  }
  if (api == Api::kSearchOnly) {
    const Json assets = answer.is_object() ? answer.value("assets", Json()) : Json();
    // This check must come before assets["items"] below, since reading a missing key from a const
    // Json is undefined.
    if (!assets.is_object() || !assets.contains("items")) {
      error = "no search result";
      return false;
    }
    ReadAssets(assets["items"], true, connection, {}, page);
    // "nextPage" is the next page's number as a string, null after the last.
    const std::string next = Text(assets, "nextPage");
    int number = 0;
    // "12" gives 1, then 12; any other character makes it 0. The 100000 test comes before the
    // multiplication, so number never exceeds 1000009 and cannot overflow.
    for (const char c : next) {
      if (c < '0' || c > '9' || number > 100000) {
        number = 0;
        break;
      }
      number = number * 10 + (c - '0');
    }
    page.nextPage = number;
    return true;
  }
  if (!answer.is_object() || !answer.contains("assets")) {
    error = "no album assets";
    return false;
  }
  ReadAssets(answer["assets"], true, connection, AlbumOwner(answer), page);
  return true;
}

bool ParseSharedLinkAnswer(std::string_view json, const Connection& connection, Page& page, std::string& error) {
  page = Page();
  Json answer;
  if (!Parse(json, answer, error)) return false;
  if (!answer.is_object()) {
    error = "no shared link";
    return false;
  }
  const Json album = answer.value("album", Json::object());
  const std::string albumId = Text(album, "id");
  if (IsPlainId(albumId)) page.albumId = Lower(albumId);
  ReadAssets(answer.value("assets", Json::array()), true, connection, AlbumOwner(album), page);
  // An album id is enough without photos, and photos without an id; only having neither is an
  // error.
  if (page.albumId.empty() && page.photos.empty()) {
    error = "the shared link shares no album";
    return false;
  }
  return true;
}

std::string ExplainStatus(int status, std::string_view body) {
  if (status == 401) return "the API key is wrong";
  if (status == 403) {
    // "Missing required permission: asset.read"
    std::string message;
    Json answer;
    std::string ignored;
    // The limits hold for error bodies too; a body that fails them or is not JSON just leaves
    // message empty, and the general text is used.
    if (WithinLimits(body, ignored)) {
      answer = Json::parse(body.begin(), body.end(), nullptr, false);
      if (!answer.is_discarded()) message = Text(answer, "message");
    }
    const std::size_t colon = message.rfind(": ");
    // rfind takes the last ": ", so the message above yields "asset.read".
    if (message.find("permission") != std::string::npos && colon != std::string::npos) {
      return "the API key lacks the permission " + message.substr(colon + 2);
    }
    return "the API key lacks a permission" + (message.empty() ? std::string() : ": " + message);
  }
  if (status == 404) return "the album is gone";
  if (status >= 500 && status <= 599) return "the server failed (" + std::to_string(status) + ")";
  return "unexpected answer " + std::to_string(status);
}

}  // namespace immich
