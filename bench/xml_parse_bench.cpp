// Parses a generated photo feed into a tree, with our reader and with expat.
// Both build the same XmlNode tree (expat through its callbacks), so the figures
// compare whole feed loading, not just tokenising.

#include <benchmark/benchmark.h>
#include <expat.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "xml/xml_node.h"

namespace {

// A feed shaped like the service's: declaration, root "best", one "image" per photo.
std::string MakeFeed(int images) {
  std::string feed = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<best>\n";
  for (int i = 0; i < images; ++i) {
    const std::string n = std::to_string(100000 + i);
    feed += " <image url=\"http://img.example.com/photos/" + n.substr(0, 3) + "/" + n + "_M.jpg\" login=\"user" +
            n + "\" id=\"" + n + "\" adult=\"" + (i % 7 == 0 ? "1" : "0") + "\"/>\n";
  }
  feed += "</best>\n";
  return feed;
}

const std::string& Feed(int images) {
  static const std::string small = MakeFeed(100);
  static const std::string large = MakeFeed(100000);
  return images == 100 ? small : large;
}

void OurParser(benchmark::State& state) {
  const std::string& feed = Feed(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    XmlNode document;
    document.parse_string(feed);
    benchmark::DoNotOptimize(document.children.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(feed.size()));
}

// Builds an XmlNode tree from expat's callbacks.
struct ExpatTree {
  XmlNode document;
  std::vector<XmlNode*> open;  // the element being read is open.back()
};

void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* tree = static_cast<ExpatTree*>(data);
  XmlNode* node = tree->open.empty() ? &tree->document : &tree->open.back()->add_child(name);
  node->name = name;
  for (const XML_Char** a = attributes; *a != nullptr; a += 2) node->attributes.insert_or_assign(a[0], a[1]);
  tree->open.push_back(node);
}

void XMLCALL EndElement(void* data, const XML_Char*) { static_cast<ExpatTree*>(data)->open.pop_back(); }

void XMLCALL CharacterData(void* data, const XML_Char* text, int length) {
  auto* tree = static_cast<ExpatTree*>(data);
  if (!tree->open.empty()) tree->open.back()->text.append(text, static_cast<std::size_t>(length));
}

void Expat(benchmark::State& state) {
  const std::string& feed = Feed(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ExpatTree tree;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &tree);
    XML_SetElementHandler(parser, StartElement, EndElement);
    XML_SetCharacterDataHandler(parser, CharacterData);
    if (XML_Parse(parser, feed.data(), static_cast<int>(feed.size()), 1) != XML_STATUS_OK) {
      XML_ParserFree(parser);
      state.SkipWithError("expat refused the feed");
      return;
    }
    XML_ParserFree(parser);
    benchmark::DoNotOptimize(tree.document.children.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(feed.size()));
}

BENCHMARK(OurParser)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Expat)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
