#pragma once
// A one-line picture of an XML tree for comparing parse results in tables:
//   <misc>...name[attr=value;...]'text'(child,child)
// misc nodes come first, each between "<" and ">".

#include <string>

#include "xml/xml_node.h"

inline std::string DumpTree(const XmlNode& node) {
  std::string out;
  for (const auto& m : node.misc) out += "<" + DumpTree(*m) + ">";
  out += node.name;
  if (!node.attributes.empty()) {
    out += '[';
    for (const auto& [name, value] : node.attributes) out += name + "=" + value + ";";
    out.back() = ']';
  }
  if (!node.text.empty()) out += "'" + node.text + "'";
  if (!node.children.empty()) {
    out += '(';
    for (const auto& child : node.children) out += DumpTree(*child) + ",";
    out.back() = ')';
  }
  return out;
}
