/*
 * Compares what XmlNode writes with exact expected text, then checks that parsing this text gives
 * the same tree again. The first tests build nodes by hand and pin down escaping, attribute
 * layout, indentation and the order of the parts. The later ones write to a string stream, read it
 * back into a second node and compare both dumps, and the last covers an output stream whose flush
 * fails.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>

#include "xml/tree_dump.h"
#include "xml/xml_node.h"

namespace {

std::string Written(const XmlNode& node, int indent) {
  std::ostringstream out;
  node.write(out, indent);
  return out.str();
}

TEST(XmlWriter, DeclarationAndEmptyElement) {
  XmlNode document;
  document.add_declaration();
  document.name = "a";
  // The encoding name follows from the code page: 1251 unless it is changed, as PhotoListLayout
  // does before adding its declaration.
  EXPECT_EQ(Written(document, 0), "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<a/>\n");
}

TEST(XmlWriter, EscapesMarkupBytes) {
  struct Case {
    std::string in;
    int code_page;
    std::string out;
  };
  const Case cases[] = {
      {"a\rb#c\xA0", 1251, "a&#xD;b&#x23;c&nbsp;"},
      {"a\rb#c\xA0", 65001, "a&#xD;b&#x23;c\xA0"},
      {"\"&'<>", 1251, "&quot;&amp;&apos;&lt;&gt;"},
      {"\n\t \xC0\xFF", 1251, "\n\t \xC0\xFF"},
      {"", 1251, ""},
  };
  // Byte 0xA0 is a no-break space in Windows-1251, but in UTF-8 it can be part of a longer
  // character, so it has to stay untouched under 65001.
  for (const Case& c : cases) EXPECT_EQ(XmlNode::escape_text(c.in, c.code_page), c.out) << c.in;
}

TEST(XmlWriter, AttributeLayout) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string out;
  };
  const Case cases[] = {
      {{{"abc", "2"}, {"version", "1"}}, "  <a version=\"1\" abc=\"2\"/>\n"},
      {{{"x", "1"}, {"y", "<\""}, {"z", "3"}}, "  <a x=\"1\" y=\"&lt;&quot;\" z=\"3\"/>\n"},
      {{{"w", "0"}, {"x", "1"}, {"y", "2"}, {"z", "3"}},
       "  <a\n    w=\"0\"\n    x=\"1\"\n    y=\"2\"\n    z=\"3\"/>\n"},
  };
  // Up to three attributes share the tag's line; a fourth puts each on its own line, at twice the
  // tag's indent (4 under 2, and 6 under 3 in the next test). "version" goes ahead of "abc"
  // despite the byte order.
  for (const Case& c : cases) {
    XmlNode node;
    node.name = "a";
    for (const auto& [name, value] : c.attributes) node.attribute(name) = value;
    EXPECT_EQ(Written(node, 2), c.out);
  }
}

TEST(XmlWriter, PhotoListLayout) {
  XmlNode document;
  document.code_page = 65001;
  document.add_declaration();
  document.name = "collection";
  document.attribute("name") = "top";
  XmlNode& first = document.add_child("image");
  first.attribute("url") = "http://h/p/1_XL";
  first.attribute("login") = "anna";
  first.attribute("id") = "1";
  XmlNode& second = document.add_child("image");
  second.attribute("url") = "http://h/p/2_XL";
  second.attribute("login") = "";
  second.attribute("id") = "2";
  second.attribute("adult") = "1";
  EXPECT_EQ(Written(document, 1),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            " <collection name=\"top\">\n"
            "   <image id=\"1\" login=\"anna\" url=\"http://h/p/1_XL\"/>\n"
            "   <image\n"
            "      adult=\"1\"\n"
            "      id=\"2\"\n"
            "      login=\"\"\n"
            "      url=\"http://h/p/2_XL\"/>\n"
            "</collection>\n");
}

TEST(XmlWriter, TextCdataAndDeclarations) {
  XmlNode document;
  // The writer puts a blank between name and text, so this text, which has its own, comes out with
  // two.
  document.add_misc("!DOCTYPE").text = " a";
  document.name = "a";
  document.text = "x & y";
  document.add_child("![CDATA[").text = "<raw>";
  document.add_child("b").text = "1";
  // A section ahead of the first element child goes in front of the start tag.
  EXPECT_EQ(Written(document, 0), "<!DOCTYPE  a><![CDATA[<raw>]]><a>\n  <b>\n1</b>\nx &amp; y</a>\n");
  document.name.clear();  // a nameless node writes only its misc nodes
  EXPECT_EQ(Written(document, 0), "<!DOCTYPE  a>");
}

TEST(XmlWriter, RoundTripKeepsNamesAttributesAndTexts) {
  XmlNode document;
  document.add_declaration();
  document.name = "best";
  document.attribute("title") = "\"Лучшее\" & <new> #1\r\n\xA0";
  // This reference is used again after a second child is added, so add_child must not move
  // existing nodes.
  XmlNode& image = document.add_child("image");
  // Four attributes, so the layout with one per line is read back as well.
  for (const char* name : {"url", "login", "id", "adult"}) image.attribute(name) = std::string(name) + "'v'";
  image.text = "  caption #2 ";
  image.add_child("empty");
  document.add_child("image").attribute("url") = "http://h/a_b_M";
  document.text = "tail text";

  std::stringstream stream;
  document.write(stream, 1);
  XmlNode back;
  back.parse(stream);
  // Leading whitespace of a text is not kept.
  image.text = "caption #2 ";
  EXPECT_EQ(DumpTree(back), DumpTree(document));
}

TEST(XmlWriter, CdataSectionsReadBackToTheSamePlace) {
  for (const char* input : {"<a><![CDATA[x]]><b>t</b></a>", "<a><b/><![CDATA[y]]></a>",
                            "<![CDATA[p]]><a>t</a>", "<a><![CDATA[x]]></a>",
                            "<a><![CDATA[1]]><b/><c/><![CDATA[2]]></a>"}) {
    XmlNode document;
    document.parse_string(input);
    std::stringstream stream;
    document.write(stream, 1);
    XmlNode back;
    ASSERT_NO_THROW(back.parse(stream)) << input << "\n" << stream.str();
    EXPECT_EQ(DumpTree(back), DumpTree(document)) << input;
  }
}

TEST(XmlWriter, DeclarationGainsALeadingSpacePerRoundTrip) {
  XmlNode document;
  document.parse_string("<!-- c --><a/>");
  // The text starts as " c --". Each write adds one blank after the name and the parser keeps it,
  // giving two and then three.
  for (const char* expected : {"  c --", "   c --"}) {
    std::stringstream stream;
    document.write(stream, 0);
    XmlNode back;
    back.parse(stream);
    EXPECT_EQ(back.misc.at(0)->text, expected);
    document.clear();
    // str() returns the whole buffer even though it has been read, so the next round starts from
    // this round's output.
    document.parse_string(stream.str());
  }
}

// An output buffer whose flush fails.
class UnflushableBuffer : public std::stringbuf {
 protected:
  // A result of -1 makes ostream::flush set badbit.
  int sync() override { return -1; }
};

TEST(XmlWriter, FailingFlushMarksTheStreamBad) {
  UnflushableBuffer buffer;
  std::ostream out(&buffer);
  XmlNode document;
  document.name = "a";
  document.write(out, 0);  // no exception: the failure stays in the stream's state
  EXPECT_TRUE(out.bad());
}

}  // namespace
