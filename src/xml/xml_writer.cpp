// The document writer: indented text, one element per line, values escaped so
// that the parser reads them back to the same bytes.

#include <ostream>
#include <string>

#include "xml/xml_node.h"

namespace {

// From this many attributes on, each goes on a line of its own.
constexpr std::size_t kAttributesPerLine = 4;
// Extra indentation of each nesting level.
constexpr int kIndentStep = 2;

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kCdataName[] = "![CDATA[";

// A line end is a line feed followed by a flush; a failing flush marks the stream bad.
void EndLine(std::ostream& out) {
  out.put('\n');
  out.flush();
}

}  // namespace

std::string XmlNode::escape_text(const std::string& s, std::int32_t code_page) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (static_cast<unsigned char>(c)) {
      case '\r': out += "&#xD;"; break;
      case '"': out += "&quot;"; break;
      case '#':
        out += "&#x";
        out += kHexDigits[static_cast<unsigned char>(c) >> 4];
        out += kHexDigits[static_cast<unsigned char>(c) & 0xF];
        out += ';';
        break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case 0xA0:
        if (code_page == kCodePageUtf8) {
          out += c;  // a UTF-8 continuation byte, not a character of its own
        } else {
          out += "&nbsp;";
        }
        break;
      default: out += c; break;
    }
  }
  return out;
}

void XmlNode::write_attributes(std::ostream& out, const std::string& indentation) const {
  if (attributes.empty()) return;
  const bool one_per_line = attributes.size() >= kAttributesPerLine;
  const bool instruction = !name.empty() && name[0] == '?';
  bool first = true;
  const auto write_one = [&](const std::string& attribute_name, const std::string& value) {
    // An instruction's "version" sits right after the space that follows its name.
    const bool follows_name = instruction && first && attribute_name == "version";
    if (!follows_name) {
      if (one_per_line) {
        EndLine(out);
        out << indentation << indentation;
      } else {
        out.put(' ');
      }
    }
    first = false;
    out << attribute_name << "=\"" << escape_text(value, code_page) << '"';
  };
  const auto version = attributes.find("version");
  if (version != attributes.end()) write_one(version->first, version->second);
  for (const auto& [attribute_name, value] : attributes) {
    if (attribute_name != "version") write_one(attribute_name, value);
  }
}

void XmlNode::write(std::ostream& out, int indent) const {
  for (const std::unique_ptr<XmlNode>& node : misc) node->write(out, 0);
  if (name.empty()) return;
  const std::string indentation(indent > 0 ? static_cast<std::size_t>(indent) : 0, ' ');
  if (name == kCdataName) {
    out << '<' << name << text << "]]>";
    return;
  }
  if (name[0] == '!') {
    out << indentation << '<' << name << ' ' << text << '>';
    return;
  }
  if (name[0] == '?') {
    out << indentation << '<' << name << ' ';
    write_attributes(out, indentation);
    out << "?>";
    EndLine(out);
    return;
  }
  // CDATA sections ahead of the first element child were read in front of this
  // element's start tag, so they go back there: inside, a text after them would
  // no longer read back.
  std::size_t leading_sections = 0;
  while (leading_sections < children.size() && children[leading_sections]->name == kCdataName) {
    children[leading_sections++]->write(out, 0);
  }
  out << indentation << '<' << name;
  write_attributes(out, indentation);
  if (children.size() == leading_sections && text.empty()) {
    out << "/>";
    EndLine(out);
    return;
  }
  out.put('>');
  EndLine(out);
  for (std::size_t i = leading_sections; i < children.size(); ++i) children[i]->write(out, indent + kIndentStep);
  out << escape_text(text, code_page) << "</" << name << '>';
  EndLine(out);
}
