/*
 * Scans the generated table from its start, so the first entry matching both number and type hides
 * later duplicates.
 */
#include "resources/resources.h"

#include <cstddef>

#include "resources/resource_table.h"

namespace resources {

std::span<const std::uint8_t> Find(int id, std::string_view type) {
  for (std::size_t i = 0; i < embedded::kEntryCount; ++i) {
    const embedded::Entry& e = embedded::kEntries[i];
    if (e.id == id && e.type == type) return {e.data, e.size};
  }
  return {};
}

}  // namespace resources
