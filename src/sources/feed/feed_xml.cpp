/*
 * Turns feed text into a tree of elements in one forward pass. ParseXml moves pos over the text
 * and keeps the open elements on a stack: a start tag pushes a frame, its end tag pops it, and
 * text or CDATA goes to the element on top. Decode turns references into UTF-8 in text and
 * attribute values, and Resolve finds a prefix's namespace in the open frames. The root owns the
 * whole tree, so an error return frees what was built.
 */
#include "sources/feed/feed_xml.h"

#include <algorithm>
#include <cstdint>

#include "platform/text.h"
#include "sources/feed/feed_reader.h"

namespace feed {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameEnd(char c) { return IsSpace(c) || c == '/' || c == '>' || c == '=' || c == '<'; }

// Goes through UTF-16, so a code from 0x10000 up becomes a surrogate pair: 0x1F600 less 0x10000 is
// 0xF600, giving 0xD83D and 0xDE00. Decode has already refused surrogates and codes above
// 0x10FFFF.
void AppendUtf8(std::string& out, std::uint32_t code) {
  platform::WString unit;
  if (code < 0x10000) {
    unit.push_back(static_cast<char16_t>(code));
  } else {
    code -= 0x10000;
    unit.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
    unit.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
  }
  out += platform::WideToUtf8(unit);
}

// Appends raw with its references decoded: XML's five entities and character
// references; anything else is refused.
bool Decode(std::string_view raw, std::string& out, std::string& error) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out.push_back(raw[i]);
      continue;
    }
    const std::size_t end = raw.find(';', i);
    // The highest character, "&#x10FFFF;", has its ";" 9 bytes after the "&", so 12 leaves room
    // for a few leading zeros; a bare "&" with no ";" near it is refused here.
    if (end == std::string_view::npos || end - i > 12) {
      error = "a reference without its end";
      return false;
    }
    const std::string_view name = raw.substr(i + 1, end - i - 1);
    i = end;
    if (name == "amp") {
      out.push_back('&');
    } else if (name == "lt") {
      out.push_back('<');
    } else if (name == "gt") {
      out.push_back('>');
    } else if (name == "quot") {
      out.push_back('"');
    } else if (name == "apos") {
      out.push_back('\'');
    } else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      std::uint32_t code = 0;
      const std::string_view digits = name.substr(hex ? 2 : 1);
      bool ok = !digits.empty();
      for (const char c : digits) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
          digit = static_cast<std::uint32_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
          digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
          digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
          ok = false;
          break;
        }
        code = code * (hex ? 16 : 10) + digit;
        // "#x41" gives 4, then 4 * 16 + 1 = 65. Once the range is passed ok stays false, so a
        // later wrap of code cannot bring a bad reference back.
        if (code > 0x10FFFF) ok = false;
      }
      if (!ok || code == 0 || (code >= 0xD800 && code <= 0xDFFF)) {
        error = "a character reference to no character";
        return false;
      }
      AppendUtf8(out, code);
    } else {
      error = "a reference to an undeclared entity";
      return false;
    }
  }
  return true;
}

// One open element. The frame does not own element, which the tree holds; qname is kept as written
// because the end tag must match it byte for byte.
struct Frame {
  Element* element;
  std::string qname;
  std::vector<std::pair<std::string, std::string>> bindings;  // prefix ("" default), URI
};

// Searches from the innermost element outwards, so a prefix bound again on an inner element hides
// the outer binding. A prefix bound nowhere gives an empty URI rather than an error.
std::string Resolve(const std::vector<Frame>& stack, std::string_view prefix) {
  if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
  for (auto frame = stack.rbegin(); frame != stack.rend(); ++frame) {
    for (const auto& [bound, uri] : frame->bindings) {
      if (bound == prefix) return uri;
    }
  }
  return {};
}

}  // namespace

// Takes the name as written, prefix included. An absent attribute and an empty one both give an
// empty string, and of duplicates the first wins.
std::string Element::Attribute(std::string_view name) const {
  for (const auto& [key, value] : attributes) {
    if (key == name) return value;
  }
  return {};
}

std::unique_ptr<Element> ParseXml(std::string_view text, std::string& error) {
  if (text.size() > kMaxFeedBytes) {
    error = "longer than " + std::to_string(kMaxFeedBytes) + " bytes";
    return nullptr;
  }
  // A byte order mark would otherwise count as text outside the document element.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::unique_ptr<Element> root;
  std::vector<Frame> stack;
  std::size_t elements = 0;
  std::size_t pos = 0;
  const auto fail = [&error](const char* why) {
    error = why;
    return nullptr;
  };
  const auto skipPast = [&text, &pos](std::string_view end) {
    const std::size_t at = text.find(end, pos);
    if (at == std::string_view::npos) return false;
    pos = at + end.size();
    return true;
  };
  while (pos < text.size()) {
    if (text[pos] != '<') {
      const std::size_t end = std::min(text.find('<', pos), text.size());
      const std::string_view raw = text.substr(pos, end - pos);
      pos = end;
      if (stack.empty()) {
        for (const char c : raw) {
          if (!IsSpace(c)) return fail("text outside the document element");
        }
        continue;
      }
      // Pieces of text around child elements are joined: "a<b/>c" leaves "ac" in the outer
      // element.
      if (!Decode(raw, stack.back().element->text, error)) return nullptr;
      continue;
    }
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("<?")) {
      if (!skipPast("?>")) return fail("an instruction without its end");
    } else if (rest.starts_with("<!--")) {
      if (!skipPast("-->")) return fail("a comment without its end");
    } else if (rest.starts_with("<![CDATA[")) {
      const std::size_t start = pos + 9;
      pos = start;
      if (!skipPast("]]>")) return fail("CDATA without its end");
      if (stack.empty()) return fail("CDATA outside the document element");
      // CDATA is copied without Decode, so "&amp;" in it stays five characters. pos is past "]]>",
      // hence the 3: with start 9 and pos 13 the content is one byte.
      stack.back().element->text.append(text.substr(start, pos - 3 - start));
    } else if (rest.starts_with("<!DOCTYPE")) {
      if (root) return fail("a document type inside the document");
      // Its internal subset, if any, runs to the "]" before the closing ">".
      const std::size_t close = text.find('>', pos);
      const std::size_t open = text.find('[', pos);
      std::size_t end = close;
      // A "[" after the first ">" belongs to later content, not to this declaration. With a
      // subset, the first ">" may close a declaration inside it, so the end is looked for after
      // the "]".
      if (open != std::string_view::npos && open < close) {
        const std::size_t subsetEnd = text.find("]", open);
        if (subsetEnd == std::string_view::npos) return fail("a document type without its end");
        if (text.substr(open, subsetEnd - open).find("<!ENTITY") != std::string_view::npos) {
          return fail("entity declarations are refused");
        }
        end = text.find('>', subsetEnd);
      }
      if (end == std::string_view::npos) return fail("a document type without its end");
      pos = end + 1;
    } else if (rest.starts_with("</")) {
      const std::size_t end = text.find('>', pos);
      if (end == std::string_view::npos) return fail("an end tag without its end");
      std::string_view name = text.substr(pos + 2, end - pos - 2);
      while (!name.empty() && IsSpace(name.back())) name.remove_suffix(1);
      // The innermost open element must be the one closed, so overlapping tags are refused; the
      // empty check comes first because back() needs a frame.
      if (stack.empty() || stack.back().qname != name) return fail("an end tag that closes no element");
      stack.pop_back();
      pos = end + 1;
    } else {
      if (root && stack.empty()) return fail("a second document element");
      std::size_t i = pos + 1;
      while (i < text.size() && !IsNameEnd(text[i])) ++i;
      Frame frame{nullptr, std::string(text.substr(pos + 1, i - pos - 1)), {}};
      if (frame.qname.empty()) return fail("a start tag without a name");
      auto element = std::make_unique<Element>();
      bool selfClosing = false;
      for (;;) {
        while (i < text.size() && IsSpace(text[i])) ++i;
        if (i >= text.size()) return fail("a start tag without its end");
        if (text[i] == '>') {
          ++i;
          break;
        }
        if (text.substr(i, 2) == "/>") {
          i += 2;
          selfClosing = true;
          break;
        }
        const std::size_t nameStart = i;
        while (i < text.size() && !IsNameEnd(text[i])) ++i;
        const std::string name(text.substr(nameStart, i - nameStart));
        while (i < text.size() && IsSpace(text[i])) ++i;
        // A stray "/" stops the name at once and leaves it empty, so this return also keeps the
        // loop from standing still on it.
        if (name.empty() || i >= text.size() || text[i] != '=') return fail("an attribute without a value");
        ++i;
        while (i < text.size() && IsSpace(text[i])) ++i;
        if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return fail("an attribute value without quotes");
        const char quote = text[i];
        const std::size_t valueEnd = text.find(quote, i + 1);
        if (valueEnd == std::string_view::npos) return fail("an attribute value without its end");
        const std::string_view raw = text.substr(i + 1, valueEnd - i - 1);
        if (raw.find('<') != std::string_view::npos) return fail("a \"<\" in an attribute value");
        std::string value;
        if (!Decode(raw, value, error)) return nullptr;
        i = valueEnd + 1;
        // Bindings are only collected here, as the element's own prefix may be declared by any of
        // its attributes; Resolve runs once the whole tag is read and its frame is on the stack.
        if (name == "xmlns") {
          frame.bindings.emplace_back("", value);
        } else if (name.starts_with("xmlns:")) {
          frame.bindings.emplace_back(name.substr(6), value);
        }
        element->attributes.emplace_back(name, std::move(value));
      }
      pos = i;
      if (++elements > kMaxElements) return fail("too many elements");
      // Checked before the push: 64 elements may be open, and a 65th is refused.
      if (static_cast<int>(stack.size()) >= kMaxDepth) return fail("elements nested too deep");
      const std::size_t colon = frame.qname.find(':');
      const std::string prefix = colon == std::string::npos ? std::string() : frame.qname.substr(0, colon);
      element->local = colon == std::string::npos ? frame.qname : frame.qname.substr(colon + 1);
      stack.push_back(std::move(frame));
      element->ns = Resolve(stack, prefix);
      // The element stays where it is on the heap when its unique_ptr moves, so the frame can keep
      // this pointer while the lists of children grow.
      Element* raw = element.get();
      if (stack.size() == 1) {
        root = std::move(element);
      } else {
        stack[stack.size() - 2].element->children.push_back(std::move(element));
      }
      stack.back().element = raw;
      if (selfClosing) stack.pop_back();
    }
  }
  if (!root) return fail("no document element");
  if (!stack.empty()) return fail("an element without its end tag");
  return root;
}

}  // namespace feed
