#include "platform/common/request_object.h"

namespace platform {

std::string EncodeRequestObject(std::string_view object) {
  // A fragment is the client's own: it never goes to the server.
  object = object.substr(0, object.find('#'));
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(object.size());
  for (unsigned char c : object) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace platform
