#pragma once
// The in-memory XML tree used for every photo feed and stored photo list.
//
// A document is the top node: after `parse` it carries the name, attributes,
// text and children of the document element, and in `misc` the processing
// instructions and declarations of its prolog. Text is kept as the input's
// bytes; `code_page` says how to read them (1251 or 65001).

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// A parse error inside the parser. Never leaves `XmlNode::parse`, which turns it
// into std::invalid_argument("XML parser error: " + message ...).
class exXML : public std::runtime_error {
 public:
  explicit exXML(const std::string& message);
};

class XmlNode {
 public:
  // Attribute values by name, ordered by unsigned byte comparison of the names.
  using Attributes = std::map<std::string, std::string>;
  // Owned nodes in document order.
  using NodeList = std::vector<std::unique_ptr<XmlNode>>;

  static constexpr std::int32_t kCodePageWindows1251 = 1251;
  static constexpr std::int32_t kCodePageUtf8 = 65001;
  // Deepest element nesting `parse` accepts: far beyond any feed or list, and
  // shallow enough that the recursive reader stays well inside a 1 MiB stack.
  static constexpr int kMaxNesting = 1000;

  Attributes attributes;
  NodeList children;        // elements and CDATA sections ("![CDATA[")
  NodeList misc;            // "?…" instructions and "!…" declarations met before the start tag
  XmlNode* parent = nullptr;  // not owned; null for a document
  std::string name = "NA";  // "NA" until named
  std::string text;         // decoded character data, or CDATA / declaration content
  std::int32_t code_page = kCodePageWindows1251;

  // An empty document: no parent, name "NA", code page 1251.
  XmlNode();
  ~XmlNode();
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;

  // Appends a new child named `child_name` (parent and code page set) and returns it.
  XmlNode& add_child(const std::string& child_name);
  // Appends a new misc node named `misc_name` (parent and code page set) and returns it.
  XmlNode& add_misc(const std::string& misc_name);
  // Appends "?xml" with version "1.0" and the encoding named by `code_page` ("" when unknown).
  XmlNode& add_declaration();
  // The value stored under `attribute_name`; an absent attribute is inserted empty first.
  std::string& attribute(const std::string& attribute_name);
  // A child removes and destroys itself (do not touch it afterwards); a document
  // drops its attributes, children and misc, keeping `code_page`, ready to parse again.
  void clear();

  // Reads one document from the stream's current position into this node; stops just
  // behind the document element. An input without an element leaves name "NA".
  // Throws std::invalid_argument("XML parser error: ..."), or the stream's own
  // exception when the stream fails to read (not at its end). Nodes attached before
  // an error stay; the stream's flags and exception mask come back only on success.
  void parse(std::istream& in);
  // Called by the streaming `parse` with each child of the document element (an
  // element with its subtree, or a CDATA section) once it is read whole.
  using ChildSink = std::function<void(XmlNode& child)>;
  // `parse` that keeps no child of the document element: each goes to `sink` as soon
  // as it is read whole and is destroyed after the call, so a document of any length
  // holds one child at a time. Accepts and refuses exactly what `parse` does (the
  // sink may already have seen children of a document refused later); sections
  // before the document element stay in `children`, as with `parse`.
  void parse(std::istream& in, const ChildSink& sink);
  // `parse` over the bytes of `s`.
  void parse_string(const std::string& s);

  // Writes misc nodes, then this node and its subtree, indented by `indent` spaces and
  // +2 per level; stream failures are left in the stream's state.
  void write(std::ostream& out, int indent) const;
  // Writes " name=\"value\"" pairs, "version" first; with 4 or more attributes each
  // goes on a new line indented by `indentation` twice.
  void write_attributes(std::ostream& out, const std::string& indentation) const;
  // `s` with CR, quote, "#", "&", apostrophe, "<", ">" and 0xA0 (except in UTF-8) escaped.
  [[nodiscard]] static std::string escape_text(const std::string& s, std::int32_t code_page);

  // The code page whose name is exactly `code_page_name` ("windows-1251", "utf-8"), else `fallback`.
  [[nodiscard]] static std::int32_t code_page_by_name(const std::string& code_page_name,
                                                      std::int32_t fallback);
  // The name of `page` ("windows-1251", "utf-8"), or "" for any other code page.
  [[nodiscard]] static std::string name_by_code_page(std::int32_t page);
  // Throws exXML: `message`, then the node's name and (cut to 32 bytes + "...") text,
  // unless the name is empty or "NA". Shortens `node.text` the same way.
  [[noreturn]] static void throw_parse_error(XmlNode& node, const std::string& message);
};
