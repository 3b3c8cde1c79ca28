/*
 * Takes URLs apart and hides or removes the user data in them. CrackUrl is strict: it settles the
 * scheme, then the authority, path and extra, and stops at the first fault. FindUrlUser is lenient
 * and reports only offsets, on which the redacting and stripping functions build, so they also
 * work on text that CrackUrl refuses. Both test the scheme with IsSchemeChar and end the authority
 * with AuthorityEnd, so a change to either helper affects both.
 */
#include "network/url_parts.h"

#include <algorithm>

#include "platform/http.h"

namespace {

struct SchemeName {
  const char16_t* name;
  int number;
  std::uint16_t port;
};

constexpr SchemeName kSchemes[] = {
    {u"ftp", kSchemeFtp, 21},       {u"gopher", kSchemeGopher, 70}, {u"http", kSchemeHttp, 80},
    {u"https", kSchemeHttps, 443},  {u"file", kSchemeFile, 0},      {u"news", kSchemeNews, 119},
    {u"mailto", kSchemeMailto, 0},
};

bool IsSchemeChar(char16_t c, bool first) {
  const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  if (first) return letter;
  return letter || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

// Where the authority of a "//" URL ends: the first "/", "?" or "#" after start.
std::size_t AuthorityEnd(platform::WStringView url, std::size_t start) {
  const std::size_t end = url.find_first_of(u"/?#", start);
  return end == platform::WStringView::npos ? url.size() : end;
}

}  // namespace

bool CrackUrl(platform::WStringView url, UrlParts& parts, platform::Status& error) {
  // Cleared here and filled as the split goes on, so after a false return parts may hold some
  // pieces; only a true return makes it complete.
  parts = UrlParts();
  const std::size_t colon = url.find(u':');
  bool schemeOk = colon != platform::WStringView::npos && colon > 0;
  for (std::size_t i = 0; schemeOk && i < colon; ++i) schemeOk = IsSchemeChar(url[i], i == 0);
  const SchemeName* scheme = nullptr;
  if (schemeOk) {
    for (const SchemeName& s : kSchemes) {
      if (platform::EqualsIgnoreCase(url.substr(0, colon), s.name)) scheme = &s;
    }
  }
  if (scheme == nullptr) {
    error = platform::kInternetUnrecognizedScheme;
    return false;
  }
  parts.scheme = scheme->number;
  parts.port = scheme->port;
  std::size_t rest = colon + 1;
  if (url.substr(rest, 2) == u"//") {
    rest += 2;
    const std::size_t end = AuthorityEnd(url, rest);
    platform::WStringView authority = url.substr(rest, end - rest);
    const std::size_t at = authority.rfind(u'@');
    if (at != platform::WStringView::npos) {
      platform::WStringView userInfo = authority.substr(0, at);
      const std::size_t split = userInfo.find(u':');
      // The first ":" splits, so a password may hold more of them: "u:a:b" gives user "u" and
      // password "a:b". Without one, substr up to npos takes the whole text as the user.
      parts.user = platform::WString(userInfo.substr(0, split));
      if (split != platform::WStringView::npos) {
        parts.password = platform::WString(userInfo.substr(split + 1));
      }
      authority = authority.substr(at + 1);
    }
    // The port follows the last ":" outside an IPv6 address's brackets.
    const std::size_t bracket = authority.rfind(u']');
    // For "[::1]:8080" the last ":" (index 5) lies after the "]" (4) and starts the port; for
    // "[::1]" it is at 2, inside the brackets, so no port is read.
    std::size_t portColon = authority.rfind(u':');
    if (portColon != platform::WStringView::npos && bracket != platform::WStringView::npos &&
        portColon < bracket) {
      portColon = platform::WStringView::npos;
    }
    parts.host = platform::WString(authority.substr(0, portColon));
    if (portColon != platform::WStringView::npos) {
      platform::WStringView digits = authority.substr(portColon + 1);
      std::uint32_t port = 0;
      // Five digits reach at most 99999, which fits port, so the range check below is exact.
      // Longer or non-digit text may wrap the unsigned sum, but ok is already false by then. An
      // empty port ("h:") is refused too.
      bool ok = !digits.empty() && digits.size() <= 5;
      for (char16_t c : digits) {
        ok = ok && c >= u'0' && c <= u'9';
        port = port * 10 + static_cast<std::uint32_t>(c - u'0');
      }
      if (!ok || port == 0 || port > 65535) {
        error = platform::kInternetInvalidUrl;
        return false;
      }
      parts.port = static_cast<std::uint16_t>(port);
    }
    if ((parts.scheme == kSchemeHttp || parts.scheme == kSchemeHttps) && parts.host.empty()) {
      error = platform::kInternetInvalidUrl;
      return false;
    }
    rest = end;
  } else if (parts.scheme == kSchemeHttp || parts.scheme == kSchemeHttps) {
    error = platform::kInternetInvalidUrl;
    return false;
  }
  // Without "//" the path starts right after the scheme's colon: "mailto:a@b" has the path "a@b"
  // and no user.
  const std::size_t extra = url.find_first_of(u"?#", rest);
  parts.path = platform::WString(url.substr(rest, extra == platform::WStringView::npos
                                                      ? platform::WStringView::npos
                                                      : extra - rest));
  if (extra != platform::WStringView::npos) parts.extra = platform::WString(url.substr(extra));
  for (const platform::WString* part :
       {&parts.host, &parts.user, &parts.password, &parts.path, &parts.extra}) {
    if (part->size() > kMaxUrlPartLength) {
      error = kErrorInsufficientBuffer;
      return false;
    }
  }
  error = platform::kSuccess;
  return true;
}

bool FindUrlUser(platform::WStringView url, UrlUserSpan& span) {
  const auto isSlash = [](char16_t c) { return c == u'/' || c == u'\\'; };
  const std::size_t colon = url.find(u':');
  bool scheme = colon != platform::WStringView::npos && colon > 0;
  for (std::size_t i = 0; scheme && i < colon; ++i) scheme = IsSchemeChar(url[i], i == 0);
  std::size_t start = scheme ? colon + 1 : 0;
  bool slashes = false;
  while (start < url.size() && isSlash(url[start])) {
    ++start;
    slashes = true;
  }
  // "u:pw@h/x": what looked like a scheme is the user.
  if (scheme && !slashes) start = 0;
  const std::size_t end = AuthorityEnd(url, start);
  const std::size_t at = url.substr(start, end - start).rfind(u'@');
  if (at == platform::WStringView::npos) return false;
  const platform::WStringView user = url.substr(start, at);
  const std::size_t split = user.find(u':');
  // Without slashes the text may be plain prose, so a ":" and no space are demanded: "a@b" and
  // "see x: a@b" hold no user.
  if (!slashes && (split == platform::WStringView::npos || user.find(u' ') != platform::WStringView::npos)) {
    return false;
  }
  span.start = start;
  span.at = start + at;
  span.colon = split == platform::WStringView::npos ? platform::WString::npos : start + split;
  return true;
}

namespace {

platform::WString RedactUrlPassword(platform::WStringView url) {
  UrlUserSpan span;
  if (!FindUrlUser(url, span) || span.colon == platform::WString::npos) return platform::WString(url);
  platform::WString out(url.substr(0, span.colon + 1));
  out += u"***";
  out += url.substr(span.at);
  return out;
}

// Setting bit 0x20 folds ASCII case, "K" (0x4B) to "k" (0x6B); the size test comes first so that
// the three indices exist.
bool IsKeyName(platform::WStringView name) {
  return name.size() == 3 && (name[0] | 0x20) == u'k' && (name[1] | 0x20) == u'e' && (name[2] | 0x20) == u'y';
}

}  // namespace

platform::WString RedactUrlSecrets(platform::WStringView url) {
  platform::WString out = RedactUrlPassword(url);
  const std::size_t end = std::min(out.find(u'#'), out.size());
  const std::size_t query = out.find(u'?');
  // Covers both no "?" at all (npos) and a "?" that belongs to the fragment.
  if (query >= end) return out;
  platform::WString redacted(out, 0, query + 1);
  std::size_t at = query + 1;
  // With "?a=1&key=s#f", end is 10: the first round copies "a=1&", the second finds no further
  // "&", stops at end and writes "key=***". Then at becomes 11 and the loop ends, leaving "#f" to
  // the append below.
  while (at <= end) {
    std::size_t next = out.find(u'&', at);
    if (next == platform::WString::npos || next > end) next = end;
    const platform::WStringView parameter(out.data() + at, next - at);
    const std::size_t equals = parameter.find(u'=');
    if (equals != platform::WStringView::npos && IsKeyName(parameter.substr(0, equals))) {
      redacted.append(parameter.substr(0, equals + 1));
      redacted += u"***";
    } else {
      redacted.append(parameter);
    }
    if (next < end) redacted += u'&';
    at = next + 1;
  }
  redacted.append(out, end, platform::WString::npos);
  return redacted;
}

platform::WString WithoutUrlUser(platform::WStringView url) {
  UrlUserSpan span;
  if (!FindUrlUser(url, span)) return platform::WString(url);
  return platform::WString(url.substr(0, span.start)) + platform::WString(url.substr(span.at + 1));
}
