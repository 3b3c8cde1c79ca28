#pragma once
// The program's built-in resources (pictures and icon), looked up by number and type
// as a module's resources are: types "PNG", "BITMAP" (a whole .bmp file) and "ICON"
// (a whole .ico file).

#include <cstdint>
#include <span>
#include <string_view>

namespace resources {

// The bytes of resource `id` of `type` (types compare exactly), in the twin of the
// user's language where the resource has one; empty when there is none.
// The bytes live for the whole run.
[[nodiscard]] std::span<const std::uint8_t> Find(int id, std::string_view type);

}  // namespace resources
