// The document reader: a recursive descent over a byte stream, one byte of
// look-ahead, reading through the stream buffer so that any input stream works.

#include <array>
#include <cstdint>
#include <exception>
#include <istream>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "xml/windows_1251.h"
#include "xml/xml_node.h"

namespace {

using Traits = std::char_traits<char>;
constexpr int kEnd = Traits::eof();

enum ByteClass : std::uint8_t {
  kWhitespace = 1,
  kTagName = 2,
  kAttributeName = 4,
};

constexpr std::array<std::uint8_t, 256> MakeByteClasses() {
  std::array<std::uint8_t, 256> table{};
  for (int c : {' ', '\t', '\r', '\n', '\0'}) table[static_cast<unsigned char>(c)] |= kWhitespace;
  for (int c = 0; c < 256; ++c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum) table[c] |= kTagName | kAttributeName;
  }
  for (int c : {'!', '-', ':', '?', '[', '_'}) table[static_cast<unsigned char>(c)] |= kTagName;
  for (int c : {'-', ':', '_'}) table[static_cast<unsigned char>(c)] |= kAttributeName;
  return table;
}
// Only ASCII letters and digits (and a few marks) belong to names; bytes 128..255 never do.
constexpr std::array<std::uint8_t, 256> kByteClasses = MakeByteClasses();

bool Is(int c, ByteClass byte_class) {
  return c != kEnd && (kByteClasses[static_cast<unsigned char>(c)] & byte_class) != 0;
}

constexpr char kCdataName[] = "![CDATA[";

struct NamedReference {
  const char* name;
  char byte;
};
constexpr std::array<NamedReference, 6> kNamedReferences{{
    {"quot", '"'},
    {"gt", '>'},
    {"lt", '<'},
    {"apos", '\''},
    {"amp", '&'},
    {"nbsp", static_cast<char>(0xA0)},  // the non-breaking space of Windows-1251
}};

// Throws the parse error for `node`; kept out of line so callers stay small.
[[noreturn, gnu::noinline, gnu::cold]] void Fail(XmlNode& node, const char* message) {
  XmlNode::throw_parse_error(node, message);
}
[[noreturn, gnu::noinline, gnu::cold]] void Fail(XmlNode& node, const std::string& message) {
  XmlNode::throw_parse_error(node, message);
}

// One byte of look-ahead over a stream buffer, counting the bytes consumed.
class Reader {
 public:
  Reader(std::streambuf* buffer, bool at_end) : buffer_(buffer), at_end_(at_end) {
    if (!at_end_) {
      const std::streamoff start = buffer_->pubseekoff(0, std::ios::cur, std::ios::in);
      start_ = start < 0 ? 0 : start;
    }
  }

  // The next byte, not consumed, or kEnd.
  int Peek() {
    if (at_end_) return kEnd;
    const int c = buffer_->sgetc();
    if (c == kEnd) at_end_ = true;
    return c;
  }
  // Consumes and returns the next byte, or kEnd.
  int Get() {
    if (at_end_) return kEnd;
    const int c = buffer_->sbumpc();
    if (c == kEnd) {
      at_end_ = true;
    } else {
      ++consumed_;
    }
    return c;
  }
  // Consumes the byte that Peek has just returned.
  void Skip() {
    buffer_->sbumpc();
    ++consumed_;
  }
  // Gives back the last consumed byte; false when the buffer cannot.
  [[nodiscard]] bool Unget() {
    if (buffer_->sungetc() == kEnd) return false;
    --consumed_;
    at_end_ = false;
    return true;
  }
  // Returns to the byte `count` bytes before the current one by seeking.
  [[nodiscard]] bool SeekBack(std::streamoff count) {
    const std::streamoff target = start_ + consumed_ - count;
    if (buffer_->pubseekpos(target, std::ios::in) != target) return false;
    consumed_ -= count;
    at_end_ = false;
    return true;
  }

  [[nodiscard]] bool AtEnd() const { return at_end_; }
  [[nodiscard]] std::streamoff Position() const { return start_ + consumed_; }

 private:
  std::streambuf* buffer_;
  bool at_end_;
  std::streamoff start_ = 0;
  std::streamoff consumed_ = 0;
};

class Parser {
 public:
  // sink, when given, takes the document element's children instead of the tree.
  Parser(Reader& reader, const XmlNode::ChildSink* sink) : in_(reader), sink_(sink) {}

  void SkipByteOrderMark(XmlNode& document);
  bool ParseElement(XmlNode& node, int depth);

 private:
  // Consumes whitespace; true when the end of input was reached.
  bool SkipWhitespace() {
    for (;;) {
      const int c = in_.Peek();
      if (c == kEnd) return true;
      if (!Is(c, kWhitespace)) return false;
      in_.Skip();
    }
  }
  enum class StartTag { kNone, kEmpty, kOpen };

  // Prolog and start tag with its attributes (steps before the content).
  [[gnu::noinline]] StartTag ReadStartTag(XmlNode& node, int depth);
  // True when a child may start at the next "<"; otherwise reads the element's text.
  [[gnu::noinline]] bool NextIsChild(XmlNode& node);
  [[gnu::noinline]] std::unique_ptr<XmlNode> NewChild(XmlNode& node);
  [[gnu::noinline]] void AdoptSections(XmlNode& node, XmlNode& child, int depth);
  // Keeps a finished child of node (at depth), or hands it to the sink when node is
  // the document element and a sink is set.
  [[gnu::noinline]] void Keep(XmlNode& node, std::unique_ptr<XmlNode> child, int depth);
  void ReadTagName(std::string& out);
  void ReadAttributeName(std::string& out);
  bool ParseAttribute(XmlNode& node);
  void ParseAttributeValue(XmlNode& node, std::string& value);
  char DecodeReference(XmlNode& node);
  void ReadCdata(XmlNode& node);
  void ReadDeclaration(XmlNode& node);
  void ReadProcessingInstruction(XmlNode& node);
  void ReadText(XmlNode& node);
  [[gnu::noinline]] void ExpectClosingTag(XmlNode& node, bool open_bracket_consumed);

  static std::unique_ptr<XmlNode> NewNode(XmlNode& parent) {
    auto node = std::make_unique<XmlNode>();
    node->parent = &parent;
    node->code_page = parent.code_page;
    return node;
  }

  Reader& in_;
  const XmlNode::ChildSink* sink_;
  std::string attribute_name_;   // scratch: reused across attributes
  std::string attribute_value_;  // scratch: reused across attributes
};

void Parser::SkipByteOrderMark(XmlNode& document) {
  static constexpr std::array<int, 3> kMark{0xEF, 0xBB, 0xBF};
  std::streamoff matched = 0;
  for (const int expected : kMark) {
    if (in_.Peek() != expected) break;
    in_.Skip();
    ++matched;
  }
  if (matched == static_cast<std::streamoff>(kMark.size())) {
    document.code_page = XmlNode::kCodePageUtf8;
    return;
  }
  // Not a mark: go back to where it would have started.
  std::streamoff given_back = 0;
  while (given_back < matched && in_.Unget()) ++given_back;
  if (given_back < matched && !in_.SeekBack(matched - given_back)) {
    throw std::ios_base::failure("cannot return to the start of the document");
  }
}

void Parser::ReadTagName(std::string& out) {
  out.clear();
  for (;;) {
    const int c = in_.Peek();
    if (!Is(c, kTagName)) return;
    in_.Skip();
    out.push_back(static_cast<char>(c));
    if (out == kCdataName) return;
  }
}

void Parser::ReadAttributeName(std::string& out) {
  out.clear();
  SkipWhitespace();
  for (;;) {
    const int c = in_.Peek();
    if (!Is(c, kAttributeName)) return;
    in_.Skip();
    out.push_back(static_cast<char>(c));
  }
}

// The recursive step keeps its own frame small (one owned pointer): everything else
// is in helpers that are not inlined into it, so deep nesting costs little stack.
bool Parser::ParseElement(XmlNode& node, int depth) {
  const StartTag start = ReadStartTag(node, depth);
  if (start != StartTag::kOpen) return start == StartTag::kEmpty;
  bool open_bracket_consumed = false;
  while (NextIsChild(node)) {
    std::unique_ptr<XmlNode> child = NewChild(node);
    if (ParseElement(*child, depth + 1)) {
      Keep(node, std::move(child), depth);
      continue;
    }
    AdoptSections(node, *child, depth);
    open_bracket_consumed = true;
    break;
  }
  if (SkipWhitespace()) Fail(node, "unexpected end of file");
  ExpectClosingTag(node, open_bracket_consumed);
  return true;
}

Parser::StartTag Parser::ReadStartTag(XmlNode& node, int depth) {
  if (SkipWhitespace()) return StartTag::kNone;
  // Prolog of this node: instructions, declarations and CDATA sections until a start tag.
  for (;;) {
    if (in_.Peek() != '<') return StartTag::kNone;
    in_.Skip();
    if (in_.Peek() == '/') return StartTag::kNone;
    ReadTagName(node.name);
    if (node.name.empty()) Fail(node, "unnamed node");
    if (node.name == kCdataName) {
      ReadCdata(node);
    } else if (node.name[0] == '!') {
      ReadDeclaration(node);
    } else if (node.name[0] == '?') {
      ReadProcessingInstruction(node);
    } else {
      break;
    }
    if (SkipWhitespace()) return StartTag::kNone;
  }
  if (depth > XmlNode::kMaxNesting) Fail(node, "nesting too deep");

  while (ParseAttribute(node)) {
  }
  if (SkipWhitespace()) Fail(node, "unexpected end of file");
  const int close = in_.Get();
  if (close == '/') {
    if (in_.Peek() == kEnd) Fail(node, "unexpected end of file");
    if (in_.Get() != '>') Fail(node, "no closing angle brace for empty node");
    return StartTag::kEmpty;
  }
  if (close != '>') Fail(node, "no closing angle brace");
  if (SkipWhitespace()) Fail(node, "unexpected end of file");
  return StartTag::kOpen;
}

bool Parser::NextIsChild(XmlNode& node) {
  if (SkipWhitespace()) Fail(node, "unexpected end of file");
  if (in_.Peek() == '<') return true;
  ReadText(node);
  return false;
}

std::unique_ptr<XmlNode> Parser::NewChild(XmlNode& node) {
  try {
    return NewNode(node);
  } catch (const std::bad_alloc&) {
    Fail(node, "out of memory");
  }
}

void Parser::AdoptSections(XmlNode& node, XmlNode& child, int depth) {
  // The child met a closing tag (its "<" is consumed). CDATA sections it collected
  // belong to this element; moving them up keeps a trailing section's text.
  for (std::unique_ptr<XmlNode>& section : child.children) {
    section->parent = &node;
    Keep(node, std::move(section), depth);
  }
}

void Parser::Keep(XmlNode& node, std::unique_ptr<XmlNode> child, int depth) {
  if (depth == 1 && sink_ != nullptr && *sink_) {
    (*sink_)(*child);
    return;
  }
  node.children.push_back(std::move(child));
}

void Parser::ReadText(XmlNode& node) {
  node.text.clear();
  for (;;) {
    const int c = in_.Peek();
    if (c == kEnd) {
      Fail(node, "unexpected EOF while looking for value or closing tag");
    }
    if (c == '<') return;
    in_.Skip();
    node.text.push_back(c == '&' ? DecodeReference(node) : static_cast<char>(c));
  }
}

void Parser::ExpectClosingTag(XmlNode& node, bool open_bracket_consumed) {
  const auto expect = [&](int byte) {
    if (in_.Get() != byte) Fail(node, "missing or incomplete closing tag");
  };
  if (!open_bracket_consumed) expect('<');
  expect('/');
  for (const char c : node.name) expect(static_cast<unsigned char>(c));
  expect('>');
}

bool Parser::ParseAttribute(XmlNode& node) {
  SkipWhitespace();
  ReadAttributeName(attribute_name_);
  if (in_.Peek() != '=') return false;  // end of input, or a bare word that is dropped
  in_.Skip();
  // The value is gathered in a reused buffer and stored with one exact-size copy.
  attribute_value_.clear();
  ParseAttributeValue(node, attribute_value_);
  if (!attribute_name_.empty()) node.attributes.insert_or_assign(attribute_name_, attribute_value_);
  return true;
}

void Parser::ParseAttributeValue(XmlNode& node, std::string& value) {
  SkipWhitespace();
  if (in_.Get() != '"') {
    Fail(node, "attribute value must be enclosed in double quotes");
  }
  if (in_.Peek() == kEnd) Fail(node, "unexpected end of file");
  for (;;) {
    const int c = in_.Get();
    if (c == kEnd) {
      Fail(node,
                                 "unexpected EOF while parsing attribute value: no closing double quote");
    }
    if (c == '"') return;
    value.push_back(c == '&' ? DecodeReference(node) : static_cast<char>(c));
  }
}

char Parser::DecodeReference(XmlNode& node) {
  if (in_.Peek() == kEnd) Fail(node, "unexpected end of file");
  const int first = in_.Get();
  if (first == '#') {
    // "&#x41;" is hexadecimal, "&#65;" decimal. The number is the longest run of digits
    // before any other byte (none gives 0); only its low 16 bits are kept, so a long
    // run needs no storage.
    int c = in_.Get();
    unsigned base = 10;
    if (c == 'x') {
      base = 16;
      c = in_.Get();
    }
    std::uint16_t unit = 0;
    bool in_number = true;
    for (;; c = in_.Get()) {
      if (c == kEnd) Fail(node, "unexpected end of file");
      if (c == ';') break;
      if (!in_number) continue;
      unsigned digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (base == 16 && c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (base == 16 && c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        in_number = false;
        continue;
      }
      unit = static_cast<std::uint16_t>(unit * base + digit);
    }
    return xml::Windows1251FromUtf16(static_cast<char16_t>(unit));
  }
  std::string reference(1, static_cast<char>(first));
  for (;;) {
    const int c = in_.Get();
    if (c == kEnd) Fail(node, "unexpected end of file");
    if (c == ';') break;
    reference.push_back(static_cast<char>(c));
  }
  for (const NamedReference& named : kNamedReferences) {
    if (reference == named.name) return named.byte;
  }
  Fail(node, "invalid entity reference: \"" + reference + "\"");
}

void Parser::ReadCdata(XmlNode& node) {
  std::unique_ptr<XmlNode> section = NewNode(node);
  std::string& text = section->text;
  for (;;) {
    const int c = in_.Get();
    if (c == kEnd) break;  // an unterminated section ends with what was read
    if (c == '>' && text.size() >= 2 && text[text.size() - 1] == ']' && text[text.size() - 2] == ']') {
      text.resize(text.size() - 2);
      break;
    }
    text.push_back(static_cast<char>(c));
  }
  section->name = kCdataName;
  node.children.push_back(std::move(section));
  node.name.clear();
}

void Parser::ReadDeclaration(XmlNode& node) {
  std::unique_ptr<XmlNode> declaration = NewNode(node);
  for (;;) {
    const int c = in_.Get();
    if (c == kEnd || c == '>') break;
    declaration->text.push_back(static_cast<char>(c));
  }
  declaration->name = node.name;
  node.misc.push_back(std::move(declaration));
}

void Parser::ReadProcessingInstruction(XmlNode& node) {
  // The instruction stays unnamed while its attributes are read, so those errors carry no node.
  std::unique_ptr<XmlNode> instruction = NewNode(node);
  while (ParseAttribute(*instruction)) {
  }
  if (SkipWhitespace()) Fail(*instruction, "unexpected end of file");
  if (in_.Get() != '?' || in_.Get() != '>') {
    Fail(*instruction, "invalid character in PI");
  }
  instruction->name = node.name;
  if (instruction->name == "?xml") {
    const auto encoding = instruction->attributes.find("encoding");
    if (encoding != instruction->attributes.end()) {
      node.code_page = XmlNode::code_page_by_name(encoding->second, XmlNode::kCodePageWindows1251);
    }
  }
  node.misc.push_back(std::move(instruction));
}

}  // namespace

void XmlNode::parse(std::istream& in) { parse(in, ChildSink()); }

void XmlNode::parse(std::istream& in, const ChildSink& sink) {
  const std::ios::iostate saved_exceptions = in.exceptions();
  const std::ios::iostate saved_state = in.rdstate();
  // Read failures of the stream itself raise its own exception; the end of input is
  // found by the reader. Throws here already for a stream that is bad.
  in.exceptions(std::ios::badbit);
  // Like a formatted read, a stream that has already failed or ended yields nothing.
  Reader reader(in.rdbuf(), !in.good());
  try {
    Parser parser(reader, &sink);
    if (!reader.AtEnd()) parser.SkipByteOrderMark(*this);
    parser.ParseElement(*this, 1);
  } catch (const exXML& error) {
    if (reader.AtEnd()) in.setstate(std::ios::eofbit | std::ios::failbit);
    std::string message = "XML parser error: ";
    message += error.what();
    if (!reader.AtEnd()) {
      message += " (at position ";
      message += std::to_string(reader.Position());
      message += ')';
    }
    throw std::invalid_argument(message);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // Anything else came from the stream buffer: mark the stream bad, as a stream's
    // own read does, and let the buffer's exception through (the exception mask is
    // left clear: setting it again on a bad stream would throw a second exception).
    in.exceptions(std::ios::goodbit);
    in.setstate(std::ios::badbit);
    throw;
  }
  in.clear(saved_state);
  in.exceptions(saved_exceptions);
}

void XmlNode::parse_string(const std::string& s) {
  std::istringstream in(s);
  parse(in);
}
