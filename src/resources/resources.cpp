#include "resources/resources.h"

#include <cstddef>

#include "platform/texts.h"
#include "resources/resource_table.h"

namespace resources {

std::span<const std::uint8_t> Find(int id, std::string_view type) {
  // The twin in the user's language where there is one, else the resource as written.
  const std::string_view language = platform::TextLanguage();
  std::span<const std::uint8_t> found;
  for (std::size_t i = 0; i < embedded::kEntryCount; ++i) {
    const embedded::Entry& e = embedded::kEntries[i];
    if (e.id != id || e.type != type) continue;
    if (e.language == language) return {e.data, e.size};
    if (e.language.empty()) found = {e.data, e.size};
  }
  return found;
}

}  // namespace resources
