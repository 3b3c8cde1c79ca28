#pragma once
// The XML reader of photo feeds: a tree of elements with their namespace URIs,
// attributes and text. Iterative (an explicit stack), so nesting costs no native
// stack; bounded by feed::kMaxFeedBytes, kMaxDepth and kMaxElements. A document
// type that declares entities, and any reference to an entity that is not one of
// XML's five, are refused: nothing is ever expanded.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace feed {

struct Element {
  std::string ns;     // the namespace URI of the element's prefix (or the default one)
  std::string local;  // the name without its prefix
  std::vector<std::pair<std::string, std::string>> attributes;  // qualified names as written
  std::string text;   // the character data directly inside, CDATA included
  std::vector<std::unique_ptr<Element>> children;

  [[nodiscard]] std::string Attribute(std::string_view name) const;
};

// The document element, or null with error set.
[[nodiscard]] std::unique_ptr<Element> ParseXml(std::string_view text, std::string& error);

}  // namespace feed
