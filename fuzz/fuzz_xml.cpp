// Parses the input; a document that parses is written and must parse again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "xml/xml_node.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  XmlNode document;
  try {
    document.parse_string(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::invalid_argument&) {
    return 0;  // a refused input is a fine outcome
  }
  std::ostringstream out;
  document.write(out, 1);
  XmlNode again;
  try {
    again.parse_string(out.str());
  } catch (const std::invalid_argument&) {
    std::abort();  // the writer produced something the parser refuses
  }
  return 0;
}
