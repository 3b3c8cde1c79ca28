#pragma once
// The table the build generates from resources/resources.txt (resource_data.cpp).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace resources::embedded {

struct Entry {
  int id;
  std::string_view type;
  std::string_view language;  // "" for the texts as written, "en" for an English twin
  const std::uint8_t* data;
  std::size_t size;
};

extern const Entry kEntries[];
extern const std::size_t kEntryCount;

}  // namespace resources::embedded
