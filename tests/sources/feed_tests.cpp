#include <gtest/gtest.h>

#include <string>

#include "sources/feed/feed_reader.h"
#include "sources/feed/feed_xml.h"
#include "support/temp_dir.h"

namespace {

std::string Feed(const std::string& name) { return test_support::ReadFile(std::string(FEED_FIXTURES) + "/" + name); }

struct Expected {
  std::string url, credit, title;
};

// One feed of each layout: the image each item gives, its credit and title.
TEST(FeedReader, EachLayoutGivesItsPhotos) {
  struct Case {
    const char* file;
    const char* feedUrl;
    std::vector<Expected> photos;
  } cases[] = {
      {"rss-mediarss.xml", "https://photos.example.org/feeds/uploads.rss",
       {{"https://img.example.org/40001_large.jpg", "Ana Ribeiro", "Tide out at dawn"},
        // The group's largest, not its first.
        {"https://img.example.org/40002_large.jpg", "Kwame Asante", "Net lofts"}}},
      {"rss-html-description.xml", "https://sky.example.org/rss.xml",
       // The second item is a video day without an image: skipped.
       {{"https://sky.example.org/image/2612/pleiades_lake_1024.jpg", "", "The Pleiades over a frozen lake"}}},
      {"atom-html-summary.xml", "https://wiki.example.org/api?action=featuredfeed&feed=potd",
       // Protocol-relative, and the largest of the srcset.
       {{"https://media.example.org/thumb/a/ab/Old_lighthouse_in_snow.jpg/1000px-Old_lighthouse_in_snow.jpg", "",
         "Example Wiki picture of the day for December 18"}}},
      {"rss-enclosure.xml", "https://garden.example.org/feed",
       {{"https://garden.example.org/media/frost-kale.jpg", "Tomas Lind", "First frost on the kale"},
        {"https://garden.example.org/media/catalogue.webp", "", "Seed catalogue arrived"}}},
      {"atom-enclosure.xml", "https://corners.example.org/feeds/atom.xml",
       // A relative content src, and the feed's author for an entry without one.
       {{"https://corners.example.org/img/bakery.jpg", "Sami Haddad", "Bakery, 6 a.m."},
        {"https://corners.example.org/feeds/img/tram-rain.jpg", "Noor Haddad", "Tram stop in rain"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const feed::Result result = feed::ReadFeed(Feed(c.file), c.feedUrl);
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.photos.size(), c.photos.size());
    for (std::size_t i = 0; i < c.photos.size(); ++i) {
      EXPECT_EQ(result.photos[i].url, c.photos[i].url) << i;
      EXPECT_EQ(result.photos[i].credit, c.photos[i].credit) << i;
      EXPECT_EQ(result.photos[i].title, c.photos[i].title) << i;
      EXPECT_EQ(result.photos[i].cacheName.size(), 21u) << i;
      EXPECT_EQ(result.photos[i].cacheName.rfind("feed-", 0), 0u) << i;
    }
  }
}

// The order of the image rules and of the credit rules, item by item.
TEST(FeedReader, ImageAndCreditRules) {
  const std::string head = R"(<rss version="2.0" xmlns:media="http://search.yahoo.com/mrss" )"
                           R"(xmlns:dc="http://purl.org/dc/elements/1.1/"><channel><item>)";
  struct Case {
    const char* what;
    std::string item;
    std::string url, credit;
  } cases[] = {
      {"media:content before an enclosure, the namespace without its slash",
       R"(<enclosure url="/e.jpg" type="image/jpeg"/><media:content url="/m.jpg" medium="image"/>)", "https://h/m.jpg",
       ""},
      {"a video media:content is no image; the enclosure is",
       R"(<media:content url="/v.mp4" medium="video"/><enclosure url="/e.jpg" type="image/jpeg"/>)",
       "https://h/e.jpg", ""},
      {"an enclosure that is not an image; the HTML's first img",
       R"(<enclosure url="/a.mp3" type="audio/mpeg"/><description>&lt;img src='/1.jpg'&gt;&lt;img src="/2.jpg"&gt;</description>)",
       "https://h/1.jpg", ""},
      {"the largest media:content by its pixels",
       R"(<media:content url="/s.jpg" type="image/jpeg" width="100" height="100"/>)"
       R"(<media:content url="/l.jpg" type="image/jpeg" width="2000" height="1000"/>)"
       R"(<media:content url="/m.jpg" type="image/jpeg" width="800" height="600"/>)",
       "https://h/l.jpg", ""},
      {"media:credit of the photographer before dc:creator and author",
       R"(<media:content url="/m.jpg" medium="image"/><media:credit role="editor">Ed</media:credit>)"
       R"(<media:credit role="photographer">Pho</media:credit><dc:creator>Dee</dc:creator><author>a@b (Au)</author>)",
       "https://h/m.jpg", "Pho"},
      {"dc:creator before author", R"(<enclosure url="e.jpg" type="image/png"/><dc:creator> Dee </dc:creator><author>Au</author>)",
       "https://h/f/e.jpg", "Dee"},
      {"author's name from the mail form", R"(<enclosure url="//cdn/e.jpg" type="image/jpeg"/><author>nobody@x.org (Jo Ann)</author>)",
       "https://cdn/e.jpg", "Jo Ann"},
      {"character references and an entity-escaped URL",
       R"(<enclosure url="/e.jpg?a=1&amp;b=&#x32;" type="image/jpeg"/><dc:creator>Jos&#233; &#x1F4F7;</dc:creator>)",
       "https://h/e.jpg?a=1&b=2", "Jos\xC3\xA9 \xF0\x9F\x93\xB7"},
      {"CDATA HTML with an entity in the attribute",
       R"(<description><![CDATA[<p><IMG alt=x SRC="/p.jpg?x=1&amp;y=2"></p>]]></description>)",
       "https://h/p.jpg?x=1&y=2", ""},
      {"a javascript: image is none", R"x(<description>&lt;img src="javascript:alert(1)"&gt;</description>)x", "", ""},
      {"no image at all", R"(<title>words</title><description>just text</description>)", "", ""},
  };
  for (const Case& c : cases) {
    const std::string text = head + c.item + "</item></channel></rss>";
    const feed::Result result = feed::ReadFeed(text, "https://h/f/feed.xml");
    if (c.url.empty()) {
      EXPECT_EQ(result.error, "not a photo feed") << c.what;
      continue;
    }
    ASSERT_EQ(result.photos.size(), 1u) << c.what << ": " << result.error;
    EXPECT_EQ(result.photos[0].url, c.url) << c.what;
    EXPECT_EQ(result.photos[0].credit, c.credit) << c.what;
  }
}

TEST(FeedReader, UrlsResolveAgainstTheFeed) {
  struct Case {
    const char* url;
    const char* resolved;
  } cases[] = {
      {"https://x.org/a.jpg", "https://x.org/a.jpg"},
      {"HTTP://x.org/a.jpg", "HTTP://x.org/a.jpg"},
      {"//cdn.org/a.jpg", "https://cdn.org/a.jpg"},
      {"/root/a.jpg", "https://h:8443/root/a.jpg"},
      {"a.jpg", "https://h:8443/dir/a.jpg"},
      {"../up.jpg", "https://h:8443/dir/../up.jpg"},
      {"?x=1", "https://h:8443/dir/feed.xml?x=1"},
      {"ftp://x.org/a.jpg", ""},
      {"data:image/png;base64,AAAA", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(feed::ResolveUrl(c.url, "https://h:8443/dir/feed.xml?page=2"), c.resolved) << c.url;
  }
  EXPECT_EQ(feed::ResolveUrl("a.jpg", "https://h"), "https://h/a.jpg");
}

// Hostile and broken XML is refused with a reason, never expanded or followed deep.
TEST(FeedReader, HostileXmlIsRefused) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY lol "lol">)";
  laughs += R"(<!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">]><rss><channel><item>)";
  laughs += R"(<title>&lol2;</title></item></channel></rss>)";
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"entity declarations", laughs, "entity declarations are refused"},
      {"an undeclared entity", "<rss><channel><title>&lol;</title></channel></rss>", "a reference to an undeclared entity"},
      {"100000 levels deep", deep, "elements nested too deep"},
      {"longer than the limit", "<rss>" + std::string(feed::kMaxFeedBytes, ' ') + "</rss>", "longer than 16777216 bytes"},
      {"mismatched tags", "<rss><channel></rss>", "an end tag that closes no element"},
      {"not closed", "<rss><channel>", "an element without its end tag"},
      {"a reference to no character", "<rss>&#0;</rss>", "a character reference to no character"},
      {"a surrogate", "<rss>&#xD800;</rss>", "a character reference to no character"},
      {"no XML", "just words", "text outside the document element"},
      {"some other XML", "<html><body/></html>", "not an RSS or Atom feed"},
      {"a feed without photos", "<rss version=\"2.0\"><channel><item><title>t</title></item></channel></rss>",
       "not a photo feed"},
  };
  for (const Case& c : cases) {
    const feed::Result result = feed::ReadFeed(c.text, "https://h/feed");
    EXPECT_EQ(result.error, c.error) << c.what;
    EXPECT_TRUE(result.photos.empty()) << c.what;
  }
  // A document type without entity declarations is read past.
  const feed::Result ok = feed::ReadFeed(
      R"(<!DOCTYPE rss><rss version="2.0"><channel><item><enclosure url="/a.jpg" type="image/jpeg"/></item></channel></rss>)",
      "https://h/feed");
  EXPECT_EQ(ok.photos.size(), 1u) << ok.error;
}

// Prefixes are read through their namespace declarations, not their spelling.
TEST(FeedXml, PrefixesFollowTheirDeclarations) {
  std::string error;
  const auto root = feed::ParseXml(
      R"(<f:feed xmlns:f="http://www.w3.org/2005/Atom" xmlns='urn:other'><f:entry a='1' b="2"/><entry/>)"
      R"(<dc:date.Taken xmlns:dc="urn:dc">x</dc:date.Taken></f:feed>)",
      error);
  ASSERT_TRUE(root) << error;
  EXPECT_EQ(root->ns, "http://www.w3.org/2005/Atom");
  EXPECT_EQ(root->local, "feed");
  ASSERT_EQ(root->children.size(), 3u);
  EXPECT_EQ(root->children[0]->ns, "http://www.w3.org/2005/Atom");
  EXPECT_EQ(root->children[0]->Attribute("a"), "1");
  EXPECT_EQ(root->children[0]->Attribute("b"), "2");
  EXPECT_EQ(root->children[1]->ns, "urn:other");
  EXPECT_EQ(root->children[2]->local, "date.Taken");
  EXPECT_EQ(root->children[2]->text, "x");
}

}  // namespace

#include "sources/feed/feed_source.h"

namespace {

// The source lists the feed's photos for the storage, each under a cache name of
// its URL alone, and tells a feed without photos apart from an unreachable one.
TEST(FeedSource, ListsThePhotosOfTheFeed) {
  FeedSource source(u"https://corners.example.org/feeds/atom.xml");
  EXPECT_EQ(platform::WideToUtf8(source.ListRequest().url), "https://corners.example.org/feeds/atom.xml");
  SourceList list;
  const SourceOutcome outcome = source.ReadList(Feed("atom-enclosure.xml"), FeedSource::kFeedListKind, list);
  ASSERT_EQ(outcome.problem, SourceProblem::none) << outcome.detail;
  EXPECT_EQ(list.name, "feed");
  ASSERT_EQ(list.photos.size(), 2u);
  EXPECT_EQ(list.photos[1].url, "https://corners.example.org/feeds/img/tram-rain.jpg");
  EXPECT_EQ(list.photos[1].author, "Noor Haddad");
  EXPECT_EQ(list.photos[1].description, "Tram stop in rain");
  for (const SourcePhoto& photo : list.photos) {
    EXPECT_EQ(platform::WideToUtf8(source.CacheName(photo.url)), photo.id);
  }
  EXPECT_NE(source.CacheName(list.photos[0].url), source.CacheName(list.photos[1].url));
  EXPECT_TRUE(source.CacheName("file:///etc/passwd").empty());
  EXPECT_EQ(source.KindOfListName("feed"), FeedSource::kFeedListKind);
  EXPECT_EQ(source.KindOfListName("top"), 0);

  SourceList none;
  EXPECT_EQ(source.ReadList("<rss version=\"2.0\"><channel><item><title>x</title></item></channel></rss>",
                            FeedSource::kFeedListKind, none)
                .problem,
            SourceProblem::notPhotoFeed);
  EXPECT_EQ(source.ReadList("<html/>", FeedSource::kFeedListKind, none).problem, SourceProblem::notPhotoFeed);
}

}  // namespace

#include "catalogue/photo_storage.h"
#include "settings/saver_settings.h"

namespace {

// A feed's dates as ISO 8601, whatever form the feed writes them in.
TEST(FeedReader, DatesReadAsIso8601) {
  struct Case {
    const char* text;
    const char* iso;  // "" where the text is no date
  } cases[] = {
      {"Sun, 13 Dec 2026 10:00:00 +0000", "2026-12-13T10:00:00+00:00"},
      {"  Fri, 18 Dec 2026 05:00:00 GMT ", "2026-12-18T05:00:00Z"},
      {"3 Jan 2027 23:59 -0500", "2027-01-03T23:59:00-05:00"},
      {"Thu, 01 Jan 98 12:00:00 UT", "1998-01-01T12:00:00Z"},
      {"Tue, 10 Jun 2003 04:00:00 EST", "2003-06-10T04:00:00"},
      {"2026-12-17T07:48:12+00:00", "2026-12-17T07:48:12+00:00"},
      {"2026-12-18", "2026-12-18"},
      {"Sun, 13 Dek 2026 10:00:00 +0000", ""},
      {"Sun, 32 Dec 2026 10:00:00 +0000", ""},
      {"Sun, 13 Dec 2026 25:00:00 +0000", ""},
      {"2026-13-01T00:00:00Z", ""},
      {"yesterday", ""},
      {"5", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(feed::IsoDate(c.text), c.iso) << c.text;
}

// The date taken where the feed has one (dc:date.Taken), else when the item was
// published, else when it changed; it reaches the photo's list entry and its item.
TEST(FeedSource, AnItemsDateReachesThePhotosCredits) {
  const std::string rss = R"(<rss version="2.0" xmlns:dc="http://purl.org/dc/elements/1.1/"><channel>)"
                          R"(<item><pubDate>Fri, 18 Dec 2026 09:30:00 +0000</pubDate>)"
                          R"(<dc:date.Taken>2026-12-17T07:48:12+00:00</dc:date.Taken>)"
                          R"(<enclosure url="https://h/a.jpg" type="image/jpeg"/></item>)"
                          R"(<item><pubDate>Thu, 17 Dec 2026 16:05:00 +0000</pubDate>)"
                          R"(<enclosure url="https://h/b.jpg" type="image/jpeg"/></item>)"
                          R"(<item><pubDate>some day</pubDate><enclosure url="https://h/c.jpg" type="image/jpeg"/></item>)"
                          R"(</channel></rss>)";
  const std::string atom = R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><updated>2026-12-19T00:00:00Z</updated>)"
                           R"(<published>2026-12-01T08:00:00Z</published>)"
                           R"(<link rel="enclosure" type="image/jpeg" href="https://h/d.jpg"/></entry>)"
                           R"(<entry><updated>2026-12-18T00:00:00Z</updated>)"
                           R"(<link rel="enclosure" type="image/jpeg" href="https://h/e.jpg"/></entry></feed>)";
  struct Case {
    const std::string* feed;
    std::vector<std::string> dates;
    std::vector<std::uint32_t> itemDates;
  } cases[] = {
      {&rss, {"2026-12-17T07:48:12+00:00", "2026-12-17T16:05:00+00:00", ""}, {20261217, 20261217, 0}},
      {&atom, {"2026-12-01T08:00:00Z", "2026-12-18T00:00:00Z"}, {20261201, 20261218}},
  };
  test_support::TempDir dir;
  const platform::WString folder = platform::Utf8ToWide((dir.path() / "").string());
  for (const Case& c : cases) {
    const feed::Result result = feed::ReadFeed(*c.feed, "https://h/feed");
    ASSERT_EQ(result.photos.size(), c.dates.size()) << result.error;
    for (std::size_t i = 0; i < c.dates.size(); ++i) EXPECT_EQ(result.photos[i].date, c.dates[i]) << i;
    // Through the storage: the list file keeps the date, the item carries it.
    SaverSettings settings;
    settings.source = SourceKind::feed;
    settings.autodownload = false;  // the feed is not fetched: it is handed over below
    CPhotoStorage storage;
    storage.SetSource(std::make_unique<FeedSource>(u"https://h/feed"));
    ASSERT_TRUE(storage.Initialize(folder, folder, &settings, false));
    storage.StopWorker();
    CCollection list(FeedSource::kFeedListKind);
    list.feedText = *c.feed;
    ASSERT_TRUE(storage.BuildFromFeed(list, folder + u"current_new.xml"));
    const std::string written = test_support::ReadFile(dir.path() / "current_new.xml");
    std::vector<std::uint32_t> itemDates;
    for (const CItemPtr& item : list.items) itemDates.push_back(item->dateTaken);
    EXPECT_EQ(itemDates, c.itemDates);
    CCollection reread(0);
    ASSERT_TRUE(storage.OpenCollection(folder + u"current_new.xml", reread));
    itemDates.clear();
    for (const CItemPtr& item : reread.items) itemDates.push_back(item->dateTaken);
    EXPECT_EQ(itemDates, c.itemDates) << written;
  }
}

}  // namespace
