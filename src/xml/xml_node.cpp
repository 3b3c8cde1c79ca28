#include "xml/xml_node.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace {

// Longest node text an error message quotes before cutting it with "...".
constexpr std::size_t kErrorTextLimit = 32;

struct CodePageName {
  std::int32_t page;
  const char* name;
};

// The one table of code-page names, read both ways.
constexpr std::array<CodePageName, 2> kCodePageNames{{
    {XmlNode::kCodePageWindows1251, "windows-1251"},
    {XmlNode::kCodePageUtf8, "utf-8"},
}};

}  // namespace

exXML::exXML(const std::string& message) : std::runtime_error(message) {}

XmlNode::XmlNode() = default;
XmlNode::~XmlNode() = default;

namespace {

// Appends a new node named `name` to `list`, one of `owner`'s lists.
XmlNode& AppendNode(XmlNode& owner, XmlNode::NodeList& list, const std::string& name) {
  auto node = std::make_unique<XmlNode>();
  node->parent = &owner;
  node->name = name;
  node->code_page = owner.code_page;
  list.push_back(std::move(node));
  return *list.back();
}

}  // namespace

XmlNode& XmlNode::add_child(const std::string& child_name) {
  return AppendNode(*this, children, child_name);
}

XmlNode& XmlNode::add_misc(const std::string& misc_name) { return AppendNode(*this, misc, misc_name); }

XmlNode& XmlNode::add_declaration() {
  XmlNode& declaration = add_misc("?xml");
  declaration.attribute("version") = "1.0";
  declaration.attribute("encoding") = name_by_code_page(code_page);
  return declaration;
}

std::string& XmlNode::attribute(const std::string& attribute_name) {
  return attributes[attribute_name];
}

void XmlNode::clear() {
  name = "NA";
  text.clear();
  if (parent != nullptr) {
    // A node lives in its parent's children or, for a declaration, in its misc.
    for (NodeList* siblings : {&parent->children, &parent->misc}) {
      const auto self = std::find_if(siblings->begin(), siblings->end(),
                                     [this](const std::unique_ptr<XmlNode>& n) { return n.get() == this; });
      if (self != siblings->end()) {
        siblings->erase(self);  // destroys *this: nothing of it may be touched after this
        return;
      }
    }
    return;
  }
  attributes.clear();
  children.clear();
  misc.clear();
}

std::int32_t XmlNode::code_page_by_name(const std::string& code_page_name, std::int32_t fallback) {
  for (const CodePageName& entry : kCodePageNames) {
    if (code_page_name == entry.name) return entry.page;
  }
  return fallback;
}

std::string XmlNode::name_by_code_page(std::int32_t page) {
  for (const CodePageName& entry : kCodePageNames) {
    if (page == entry.page) return entry.name;
  }
  return {};
}

void XmlNode::throw_parse_error(XmlNode& node, const std::string& message) {
  std::string full = message;
  if (!node.name.empty() && node.name != "NA") {
    full += " while parsing node \"";
    full += node.name;
    full += '"';
    if (!node.text.empty()) {
      if (node.text.size() > kErrorTextLimit) {
        node.text.resize(kErrorTextLimit);
        node.text += "...";
      }
      full += " with value \"";
      full += node.text;
      full += '"';
    }
  }
  throw exXML(full);
}
