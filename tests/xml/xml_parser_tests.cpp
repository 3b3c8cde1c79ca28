#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "xml/tree_dump.h"
#include "xml/xml_node.h"

namespace {

using namespace std::string_literals;

// The message of the parse error that `parse` raises, or "no error".
template <typename Parse>
std::string ParseErrorWith(Parse parse) {
  // The document dies with this call, so the helper suits checks of the message alone; a test that
  // looks at the half-read tree has to catch the exception itself.
  XmlNode document;
  try {
    parse(document);
  } catch (const std::invalid_argument& e) {
    // Malformed XML arrives as std::invalid_argument. Another exception type, such as
    // std::ios_base::failure, passes through and fails the calling test.
    return e.what();
  }
  return "no error";
}

std::string ParseErrorOf(std::istream& in) {
  return ParseErrorWith([&](XmlNode& document) { document.parse(in); });
}

std::string ParseErrorOf(const std::string& input) {
  return ParseErrorWith([&](XmlNode& document) { document.parse_string(input); });
}

struct ParseCase {
  // Rows with NUL bytes need the "s" suffix: a plain literal converts up to its first NUL, so
  // "\0\0\0" would become the empty string and repeat the first row.
  std::string input;
  // Notation: name, [attributes], 'text', (children). Declarations and processing instructions
  // come first, between "<" and ">". "NA" is the name of a document that got no element.
  std::string tree;  // DumpTree of the document
  int code_page = 1251;
};

const ParseCase kParseCases[] = {
    // Inputs without an element leave an empty document.
    {"", "NA"},
    {" \t\r\n ", "NA"},
    {"\0\0\0"s, "NA"},
    {"hello", "NA"},
    {"<a/>", "a"},
    {"<a />", "a"},
    {"<a></a>", "a"},
    {"<a>   </a>", "a"},
    {"\n\t <a/>", "a"},
    {"<x:a-b_1/>", "x:a-b_1"},
    // Text: leading whitespace dropped, trailing kept; markup-free bytes kept as they are.
    {"<a>  hello  </a>", "a'hello  '"},
    {"<a>x>y \xC0\xFF</a>", "a'x>y \xC0\xFF'"},
    {"<a><b/>hi</a>", "a'hi'(b)"},
    {"<a>\n <b>1</b>\n <c x=\"2\"/>\n</a>", "a(b'1',c[x=2])"},
    // Attributes: order by bytes, last of a repeated name wins, whitespace after "=" allowed.
    {"<a z=\"1\" B=\"2\" y= \"3\"/>", "a[B=2;y=3;z=1]"},
    {"<a x=\"1\" x=\"2\"/>", "a[x=2]"},
    {"<a\tb=\"1\"\r\n/>", "a[b=1]"},
    {"<a b=\"<>\n\t'\"/>", "a[b=<>\n\t']"},
    {"<a b=\"\"/>", "a[b=]"},
    {"<a b></a>", "a"},         // a bare word is dropped
    {"<a =\"v\" c=\"1\"/>", "a[c=1]"},  // a value without a name is read and dropped
    // References decode to one byte, one level only.
    {"<a>&amp;lt;</a>", "a'&lt;'"},
    {"<a>&quot;&gt;&lt;&apos;&amp;&nbsp;</a>", "a'\"><'&\xA0'"},
    {"<a b=\"&lt;&#x41;\"/>", "a[b=<A]"},
    {"<a>&#x41;&#x410;&#x44F;&#x401;&#x20AC;&#x2116;</a>", "a'A\xC0\xFF\xA8\x88\xB9'"},
    {"<a>&#x263A;&#x98;&#xFFFF;</a>", "a'?" "?" "?'"},   // no Windows-1251 form
    {"<a>&#x10041;&#x4g1;&#xa;x</a>", "a'A\x04\nx'"},  // low 16 bits; digits up to the first non-digit
    {"<a>&#xzz;&#x;</a>", "a'\0\0'"s},                // no digits: 0
    {"<a>&#65;&#1040;&#65601;&#8470;&#9786;</a>", "a'A\xC0" "A\xB9?'"},  // decimal
    {"<a>&#;&#6x5;</a>", "a'\0\x06'"s},
    {"<a>&#X41;</a>", "a'\0'"s},  // only a lower-case "x" marks hexadecimal
    {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a>&nbsp;</a>",
     "<?xml[encoding=utf-8;version=1.0]>a'\xA0'", 65001},
    // Only the exact encoding names count, whatever the byte-order mark said.
    {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "<?xml[encoding=UTF-8;version=1.0]>a", 1251},
    {"\xEF\xBB\xBF<a/>", "a", 65001},
    {"\xEF\xBB\xBF<?xml encoding=\"UTF-8\"?><a/>", "<?xml[encoding=UTF-8]>a", 1251},
    {"\xEF\xBB\xBF<?xml encoding=\"windows-1251\" ?><a/>", "<?xml[encoding=windows-1251]>a", 1251},
    {"\xEF\xBB<a/>", "NA"},  // not a mark: reading starts again at the first byte
    {"<?pi ?><a/>", "<?pi>a"},
    // Declarations keep the raw text up to the first ">".
    {"<!DOCTYPE a SYSTEM \"a.dtd\">\n<a/>", "<!DOCTYPE' a SYSTEM \"a.dtd\"'>a"},
    {"<!-- note --><a/>", "<!--' note --'>a"},
    {"<!-- a > b --><a/>", "<!--' a '>!--"},  // the comment ends at ">", the rest is text
    {"<!x>", "<!x>!x"},
    {"<a><?pi x=\"1\"?><b/></a>", "a(<?pi[x=1]>b)"},
    // CDATA sections attach to the node being read.
    {"<a><![CDATA[x]]><b/></a>", "a(b(![CDATA['x'))"},
    {"<a><b/><![CDATA[y]]></a>", "a(b,![CDATA['y')"},
    {"<a><![CDATA[<b> ]]]></a>", "a(![CDATA['<b> ]')"},
    {"<![CDATA[abc", "(![CDATA['abc')"},
    // Only the first element is read.
    {"<a/><b/>", "a"},
};

TEST(XmlParser, ReadsTrees) {
  for (const ParseCase& c : kParseCases) {
    XmlNode document;
    // ASSERT leaves the test at the first row that throws, since its tree means nothing; the
    // EXPECT lines below let the remaining rows run.
    ASSERT_NO_THROW(document.parse_string(c.input)) << c.input;
    EXPECT_EQ(DumpTree(document), c.tree) << c.input;
    EXPECT_EQ(document.code_page, c.code_page) << c.input;
  }
}

struct FailureCase {
  std::string input;
  std::string message;
};

// Positions count the bytes taken so far. In "<a b='x'/>" the quote is byte 5 and has been
// consumed, so the message says 6; in "< a/>" the blank at byte 1 is reported as 1. Rows where
// reading ran into the end carry no position. A quoted value is cut after 32 bytes and gets "...".
const FailureCase kFailureCases[] = {
    {"< a/>", "XML parser error: unnamed node (at position 1)"},
    {"<a> <=", "XML parser error: unnamed node (at position 5)"},
    {"<", "XML parser error: unnamed node"},
    {"<a", "XML parser error: unexpected end of file while parsing node \"a\""},
    {"<a>", "XML parser error: unexpected end of file while parsing node \"a\""},
    {"<a b=\"1\"/", "XML parser error: unexpected end of file while parsing node \"a\""},
    {"<a b=\"", "XML parser error: unexpected end of file while parsing node \"a\""},
    {"<a>&", "XML parser error: unexpected end of file while parsing node \"a\""},
    {"<a>&am", "XML parser error: unexpected end of file while parsing node \"a\""},
    {"<a>&#x41", "XML parser error: unexpected end of file while parsing node \"a\""},
    {"<a>&#", "XML parser error: unexpected end of file while parsing node \"a\""},
    {"<a><b/>", "XML parser error: unexpected end of file while parsing node \"a\""},
    {"<?xml version=\"1.0\"", "XML parser error: unexpected end of file"},
    {"<a b c=\"1\">", "XML parser error: no closing angle brace while parsing node \"a\" (at position 6)"},
    {"<a c =\"1\">", "XML parser error: no closing angle brace while parsing node \"a\" (at position 6)"},
    {"<a.b/>", "XML parser error: no closing angle brace while parsing node \"a\" (at position 3)"},
    {"<a\xC0/>", "XML parser error: no closing angle brace while parsing node \"a\" (at position 3)"},
    {"<a/ >", "XML parser error: no closing angle brace for empty node while parsing node \"a\" (at position 4)"},
    {"<a>x</b>",
     "XML parser error: missing or incomplete closing tag while parsing node \"a\" with value \"x\" (at position 7)"},
    {"<a>x</a >",
     "XML parser error: missing or incomplete closing tag while parsing node \"a\" with value \"x\" (at position 8)"},
    {"<a>x</ a>",
     "XML parser error: missing or incomplete closing tag while parsing node \"a\" with value \"x\" (at position 7)"},
    {"<a>x<b/></a>",
     "XML parser error: missing or incomplete closing tag while parsing node \"a\" with value \"x\" (at position 6)"},
    {"<a>x</a",
     "XML parser error: missing or incomplete closing tag while parsing node \"a\" with value \"x\""},
    {"<a><!-- c -->x</a>",
     "XML parser error: missing or incomplete closing tag while parsing node \"a\" (at position 14)"},
    {"<a>hello", "XML parser error: unexpected EOF while looking for value or closing tag while parsing node \"a\" with value \"hello\""},
    {"<a>0123456789012345678901234567890123456789",
     "XML parser error: unexpected EOF while looking for value or closing tag while parsing node \"a\" "
     "with value \"01234567890123456789012345678901...\""},
    {"<a b='x'/>",
     "XML parser error: attribute value must be enclosed in double quotes while parsing node \"a\" (at position 6)"},
    {"<a b=x/>",
     "XML parser error: attribute value must be enclosed in double quotes while parsing node \"a\" (at position 6)"},
    {"<a b=", "XML parser error: attribute value must be enclosed in double quotes while parsing node \"a\""},
    {"<a b=\"xy",
     "XML parser error: unexpected EOF while parsing attribute value: no closing double quote while parsing node \"a\""},
    {"<a>&foo;</a>", "XML parser error: invalid entity reference: \"foo\" while parsing node \"a\" (at position 8)"},
    {"<a>x&AMP;</a>",
     "XML parser error: invalid entity reference: \"AMP\" while parsing node \"a\" with value \"x\" (at position 9)"},
    {"<a>&;;</a>", "XML parser error: invalid entity reference: \";\" while parsing node \"a\" (at position 6)"},
    {"<a b=\"&x;\"/>", "XML parser error: invalid entity reference: \"x\" while parsing node \"a\" (at position 9)"},
    {"<?xml version=\"1.0\">", "XML parser error: invalid character in PI (at position 20)"},
    {"<?pi?><a/>", "XML parser error: invalid character in PI (at position 6)"},  // "?" is a name byte
    {"<?xml version=\"1.0\"?<a/>", "XML parser error: invalid character in PI (at position 21)"},
    {"<?xml version='1.0'?>", "XML parser error: attribute value must be enclosed in double quotes (at position 15)"},
};

TEST(XmlParser, ReportsErrors) {
  for (const FailureCase& c : kFailureCases) {
    EXPECT_EQ(ParseErrorOf(c.input), c.message) << c.input;
  }
}

// The streaming parse sees every input as the tree parse does: the same refusals
// with the same messages, and the same document with its element's children handed
// over one by one (sections before the element stay in the document).
TEST(XmlParser, StreamingReadsWhatTheTreeReadsAndRefusesWhatItRefuses) {
  const auto outcome = [](const std::string& input, bool streaming) {
    XmlNode document;
    std::vector<std::string> children;
    const XmlNode::ChildSink sink = [&](XmlNode& child) {
      EXPECT_EQ(child.parent, &document);
      children.push_back(DumpTree(child));
    };
    std::string error = "no error";
    try {
      std::istringstream in(input);
      if (streaming) {
        document.parse(in, sink);
      } else {
        document.parse(in);
      }
    } catch (const std::invalid_argument& e) {
      error = e.what();
    }
    std::vector<std::string> kept;
    for (const auto& child : document.children) kept.push_back(DumpTree(*child));
    kept.insert(kept.end(), children.begin(), children.end());
    document.children.clear();
    std::string top = DumpTree(document);
    for (const std::string& child : kept) top += " " + child;
    return error + " | " + top + " | " + std::to_string(document.code_page);
  };
  std::vector<std::string> inputs;
  for (const ParseCase& c : kParseCases) inputs.push_back(c.input);
  for (const FailureCase& c : kFailureCases) inputs.push_back(c.input);
  inputs.push_back("<list name=\"x\"><![CDATA[a]]><i u=\"1\"/><i u=\"2\"><j/></i>t<![CDATA[b]]></list>");
  inputs.push_back("<list name=\"x\"><i u=\"1\"/><i u=\"2\"/");  // cut inside the last child
  for (const std::string& input : inputs) {
    EXPECT_EQ(outcome(input, true), outcome(input, false)) << input;
  }
}

TEST(XmlParser, KeepsAttachedNodesAfterAnError) {
  XmlNode document;
  // "b" is complete and stays attached to "a". "c" is still open when "</a>" fails to match it, so
  // it does not show up in the dump.
  EXPECT_THROW(document.parse_string("<?xml version=\"1.0\"?><a><b x=\"1\"/><c></a>"),
               std::invalid_argument);
  EXPECT_EQ(DumpTree(document), "<?xml[version=1.0]>a(b[x=1])");
}

TEST(XmlParser, PositionCountsFromTheStartOfTheStream) {
  std::istringstream in("xyz<a b='1'/>");
  in.ignore(3);
  // The three skipped bytes count: the single quote is byte 5 of the element and byte 8 of the
  // stream, and 9 bytes have been taken once it is rejected.
  EXPECT_EQ(ParseErrorOf(in),
            "XML parser error: attribute value must be enclosed in double quotes while parsing node \"a\" "
            "(at position 9)");
}

TEST(XmlParser, StopsBehindTheDocumentElement) {
  // The empty tail is the edge case: the element ends exactly at the end of the stream, and good()
  // must hold there too.
  for (const std::string tail : {"<b/>", " trailing", ""}) {
    std::istringstream in("<a><c/></a>" + tail);
    XmlNode document;
    document.parse(in);
    EXPECT_EQ(DumpTree(document), "a(c)");
    EXPECT_TRUE(in.good()) << tail;
    // istreambuf_iterator takes raw bytes without skipping whitespace, so the blank in " trailing"
    // is compared as well.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), tail);
  }
}

TEST(XmlParser, ByteOrderMarkLookalikeIsGivenBack) {
  std::istringstream in("\xEF\xBB<a/>");
  XmlNode document;
  document.parse(in);
  // Two bytes of the mark match and the third does not. The position must return to 0, and tellg
  // would give -1 if the stream were left failed.
  EXPECT_EQ(in.tellg(), 0);
  EXPECT_EQ(document.code_page, 1251);
}

// A stream buffer that holds one byte at a time and cannot put a byte back, only seek.
class TrickleBuffer : public std::streambuf {
 public:
  explicit TrickleBuffer(std::string data) : data_(std::move(data)) {}

 protected:
  // Loads one byte and makes it the whole get area. The area starts at the read pointer, so there
  // is nothing in front of it to put back.
  int_type underflow() override {
    if (next_ >= data_.size()) return traits_type::eof();
    current_ = data_[next_++];
    setg(&current_, &current_, &current_ + 1);
    return traits_type::to_int_type(current_);
  }
  pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override {
    // next_ runs ahead of the reader by the loaded byte that is still unread. After loading byte
    // 0, next_ is 1 and one byte is unread, so the position is 0. A plain tellg comes through here
    // too and ends in seekpos, which drops that byte for underflow to load again.
    const off_type here = static_cast<off_type>(next_) - (egptr() - gptr());
    return seekpos(dir == std::ios::cur ? here + off : dir == std::ios::beg ? off : off_type(data_.size()) + off,
                   std::ios::in);
  }
  pos_type seekpos(pos_type pos, std::ios::openmode) override {
    if (pos < 0 || pos > static_cast<off_type>(data_.size())) return pos_type(off_type(-1));
    next_ = static_cast<std::size_t>(pos);
    // An empty get area sends the next read through underflow; otherwise the byte loaded before
    // the seek would be read at the new position.
    setg(nullptr, nullptr, nullptr);
    return pos;
  }

 private:
  std::string data_;
  std::size_t next_ = 0;
  // The get area points at this member, so it has to live as long as the buffer is read.
  char current_ = 0;
};

TEST(XmlParser, ReadsAnyStreamBuffer) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\xBB\xBF<a x=\"1\">t</a>", "a[x=1]'t'"},
      {"\xEF\xBB<a/>", "NA"},  // returned to the start by seeking
      {"<a><b/><c>&#x41;</c></a>", "a(b,c'A')"},
  };
  for (const auto& [input, tree] : cases) {
    TrickleBuffer buffer(input);
    std::istream in(&buffer);
    XmlNode document;
    document.parse(in);
    EXPECT_EQ(DumpTree(document), tree);
    // "<" at index 2 singles out the row with the incomplete mark, which must end at 0. The full
    // mark puts it at index 3, and the last row at 0; both are read to their end.
    EXPECT_EQ(in.tellg(), input.find('<') == 2 ? 0 : std::streamoff(input.size()));
  }
  TrickleBuffer buffer("<a>x</b>");
  std::istream in(&buffer);
  EXPECT_EQ(ParseErrorOf(in),
            "XML parser error: missing or incomplete closing tag while parsing node \"a\" with value \"x\" "
            "(at position 7)");
}

TEST(XmlParser, RestoresStreamSettingsOnSuccess) {
  std::istringstream in("<a/>");
  // The caller's own mask must come back exactly as it was, whatever mask the parser works with in
  // between.
  in.exceptions(std::ios::failbit);
  XmlNode document;
  document.parse(in);
  EXPECT_EQ(in.exceptions(), std::ios::failbit);
  EXPECT_TRUE(in.good());

  std::istringstream empty("");  // reading meets the end: the flags still come back clear
  XmlNode nothing;
  nothing.parse(empty);
  EXPECT_TRUE(empty.good());
  EXPECT_EQ(nothing.name, "NA");
}

TEST(XmlParser, EndedStreamYieldsNothing) {
  std::istringstream in("<a/>");
  // The bytes are still there, but a stream already flagged as ended counts as empty input and
  // raises nothing.
  in.setstate(std::ios::eofbit);
  XmlNode document;
  document.parse(in);
  EXPECT_EQ(document.name, "NA");
}

// A stream buffer that hands out `data` and then fails to read.
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(std::string data) : data_(std::move(data)) {
    // The area points into data_, not into the parameter, which is gone after construction.
    setg(data_.data(), data_.data(), data_.data() + data_.size());
  }

 protected:
  // Reached once the given bytes run out, here inside the open "a". The failure must come out as
  // itself and not as a malformed-XML error about an unexpected end.
  int_type underflow() override { throw std::ios_base::failure("disk read error"); }

 private:
  std::string data_;
};

TEST(XmlParser, StreamReadFailureRaisesTheStreamsException) {
  FailingBuffer buffer("<a><b x=\"1\"/>");
  std::istream in(&buffer);
  XmlNode document;
  try {
    document.parse(in);
    FAIL();
  } catch (const std::ios_base::failure& e) {
    // A search rather than a comparison, because the library may add its own text to what().
    EXPECT_NE(std::string(e.what()).find("disk read error"), std::string::npos);
  }
  EXPECT_TRUE(in.bad());

  std::istringstream bad("<a/>");
  // Unlike eofbit above, badbit set before the call is an error, even though the bytes could be
  // read.
  bad.setstate(std::ios::badbit);
  XmlNode other;
  EXPECT_THROW(other.parse(bad), std::ios_base::failure);
}

TEST(XmlParser, ClearedDocumentParsesAgain) {
  XmlNode document;
  document.parse_string("<?xml version=\"1.0\"?><a x=\"1\"><b/>t</a>");
  document.clear();
  document.parse_string("<c/>");
  EXPECT_EQ(DumpTree(document), "c");
}

}  // namespace
