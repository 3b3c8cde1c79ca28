/*
 * Exercises XmlNode as a tree built by hand, without parsing: defaults, attributes, children and
 * misc nodes, code page names, clearing and the text of parse errors. Several tests compare the
 * whole tree through DumpTree, which prints misc nodes in front of the node's own name.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "xml/tree_dump.h"
#include "xml/xml_node.h"

namespace {

TEST(XmlNode, NewDocument) {
  XmlNode document;
  EXPECT_EQ(document.name, "NA");
  EXPECT_EQ(document.parent, nullptr);
  EXPECT_EQ(document.code_page, 1251);
  EXPECT_TRUE(document.text.empty() && document.children.empty() && document.misc.empty() &&
              document.attributes.empty());
}

TEST(XmlNode, AttributesByByteOrderOneValuePerName) {
  XmlNode node;
  // Order follows unsigned byte values: "Z" (0x5A), "_" (0x5F), "a" (0x61) and last 0xC0, which
  // would come first if bytes were compared as signed. "a" precedes "ab" because it is a prefix of
  // it.
  for (const char* name : {"version", "encoding", "ab", "a", "Zeta", "\xC0", "_"}) node.attribute(name) = "1";
  node.attribute("a") = "2";
  std::vector<std::pair<std::string, std::string>> seen(node.attributes.begin(), node.attributes.end());
  const std::vector<std::pair<std::string, std::string>> expected{
      {"Zeta", "1"}, {"_", "1"}, {"a", "2"}, {"ab", "1"}, {"encoding", "1"}, {"version", "1"}, {"\xC0", "1"}};
  EXPECT_EQ(seen, expected);
}

// attribute() returns a reference that can be assigned to, so even a read has to create the entry.
// Use attributes.count() or find() to look without changing the node.
TEST(XmlNode, ReadingAnAbsentAttributeAddsItEmpty) {
  XmlNode node;
  EXPECT_EQ(node.attribute("url"), "");
  EXPECT_EQ(node.attributes.count("url"), 1u);
}

TEST(XmlNode, NewNodesTakeParentAndCodePage) {
  XmlNode document;
  // Set before the nodes are added, so that they can take it over from their parent.
  document.code_page = 65001;
  XmlNode& child = document.add_child("image");
  XmlNode& comment = document.add_misc("!--");
  EXPECT_EQ(child.parent, &document);
  EXPECT_EQ(comment.parent, &document);
  EXPECT_EQ(child.code_page, 65001);
  EXPECT_EQ(DumpTree(document), "<!-->NA(image)");
}

TEST(XmlNode, DeclarationNamesTheCodePage) {
  // Code page 866 has no name here, so its declaration still gets an encoding attribute, but an
  // empty one.
  const std::pair<int, const char*> cases[] = {{1251, "windows-1251"}, {65001, "utf-8"}, {866, ""}};
  for (const auto& [page, encoding] : cases) {
    XmlNode document;
    document.code_page = page;
    XmlNode& declaration = document.add_declaration();
    EXPECT_EQ(declaration.name, "?xml");
    EXPECT_EQ(declaration.attribute("version"), "1.0");
    EXPECT_EQ(declaration.attribute("encoding"), encoding) << page;
    EXPECT_EQ(document.misc.size(), 1u);
  }
}

TEST(XmlNode, CodePageNamesBothWays) {
  // The second argument is returned for an unknown name. Matching is case-sensitive, so "UTF-8"
  // yields the fallback 7.
  EXPECT_EQ(XmlNode::code_page_by_name("utf-8", 7), 65001);
  EXPECT_EQ(XmlNode::code_page_by_name("windows-1251", 7), 1251);
  EXPECT_EQ(XmlNode::code_page_by_name("UTF-8", 7), 7);
  EXPECT_EQ(XmlNode::code_page_by_name("", 1251), 1251);
  EXPECT_EQ(XmlNode::name_by_code_page(65001), "utf-8");
  EXPECT_EQ(XmlNode::name_by_code_page(1251), "windows-1251");
  EXPECT_EQ(XmlNode::name_by_code_page(866), "");
}

TEST(XmlNode, ClearEmptiesADocumentButKeepsItsCodePage) {
  XmlNode document;
  document.code_page = 65001;
  document.add_declaration();
  document.name = "collection";
  document.text = "t";
  document.attribute("name") = "top";
  document.add_child("image").add_child("deeper");
  document.clear();
  EXPECT_EQ(DumpTree(document), "NA");
  EXPECT_EQ(document.code_page, 65001);
}

TEST(XmlNode, ClearOnAChildRemovesIt) {
  XmlNode document;
  document.add_child("a");
  XmlNode& b = document.add_child("b");
  b.add_child("inner");
  document.add_child("c");
  // Clearing a node that has a parent destroys it along with its subtree, so `b` must not be used
  // after this call.
  b.clear();
  EXPECT_EQ(DumpTree(document), "NA(a,c)");
  document.add_misc("!x").clear();
  EXPECT_TRUE(document.misc.empty());
}

TEST(XmlNode, ParseErrorMessageNamesTheNode) {
  struct Case {
    std::string name, text, message, text_after;
  };
  const std::string x32(32, 'x');
  // Up to 32 bytes of text are quoted whole; 40 bytes become the first 32 plus "...". A node named
  // "NA" or with an empty name adds nothing to the message.
  const Case cases[] = {
      {"image", "", "m while parsing node \"image\"", ""},
      {"a", "hi", "m while parsing node \"a\" with value \"hi\"", "hi"},
      {"a", x32, "m while parsing node \"a\" with value \"" + x32 + "\"", x32},
      {"a", x32 + "12345678", "m while parsing node \"a\" with value \"" + x32 + "...\"", x32 + "..."},
      {"NA", "ignored", "m", "ignored"},
      {"", "ignored", "m", "ignored"},
  };
  for (const Case& c : cases) {
    XmlNode node;
    node.name = c.name;
    node.text = c.text;
    try {
      XmlNode::throw_parse_error(node, "m");
    } catch (const std::runtime_error& e) {  // exXML is a runtime error
      EXPECT_NE(dynamic_cast<const exXML*>(&e), nullptr);
      EXPECT_EQ(e.what(), c.message);
    }
    // The shortening is done on the node's own text, not on a copy, so the caller sees it
    // afterwards.
    EXPECT_EQ(node.text, c.text_after);
  }
}

TEST(XmlNode, DeepTreeIsDestroyed) {
  XmlNode document;
  XmlNode* node = &document;
  // Adds kMaxNesting levels below the document, one more than the parser accepts, as it counts the
  // outermost element too.
  for (int i = 0; i < XmlNode::kMaxNesting; ++i) node = &node->add_child("a");
  document.clear();
  EXPECT_TRUE(document.children.empty());
}

}  // namespace
