// The program's resources from its own module (FindResourceW, LoadResource). A
// "PNG" resource holds the file as it is; a bitmap resource lacks the 14-byte file
// header and an icon is split into a group and its images, so those two are put
// back together into the file form the callers decode, once per resource.
#include <windows.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "resources/resources.h"

namespace resources {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The wide forms of RT_BITMAP, RT_ICON and RT_GROUP_ICON.
const LPCWSTR kBitmapType = MAKEINTRESOURCEW(2);
const LPCWSTR kIconImageType = MAKEINTRESOURCEW(3);
const LPCWSTR kIconGroupType = MAKEINTRESOURCEW(14);

std::span<const std::uint8_t> Raw(int id, LPCWSTR type) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded == nullptr ? nullptr : LockResource(loaded);
  if (data == nullptr) return {};
  return {static_cast<const std::uint8_t*>(data), SizeofResource(module, found)};
}

void PutWord(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutDword(Bytes& out, std::uint32_t value) {
  PutWord(out, value & 0xFFFF);
  PutWord(out, value >> 16);
}

// A .bmp file: BITMAPFILEHEADER in front of the resource's header, colours and pixels.
Bytes BitmapFile(std::span<const std::uint8_t> dib) {
  if (dib.size() < sizeof(BITMAPINFOHEADER)) return {};
  BITMAPINFOHEADER header;
  std::memcpy(&header, dib.data(), sizeof header);
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biSize > dib.size()) return {};
  std::uint32_t colours = header.biClrUsed;
  if (colours == 0 && header.biBitCount <= 8) colours = 1u << header.biBitCount;
  std::uint32_t masks = header.biSize == sizeof(BITMAPINFOHEADER) && header.biCompression == BI_BITFIELDS ? 12 : 0;
  const std::uint32_t offset = 14 + header.biSize + masks + colours * 4;
  Bytes file;
  file.reserve(14 + dib.size());
  file.push_back('B');
  file.push_back('M');
  PutDword(file, static_cast<std::uint32_t>(14 + dib.size()));
  PutDword(file, 0);
  PutDword(file, offset);
  file.insert(file.end(), dib.begin(), dib.end());
  return file;
}

// An .ico file from the icon group (GRPICONDIR with 14-byte entries naming icon
// resources) and the images it names.
Bytes IconFile(std::span<const std::uint8_t> group) {
  constexpr std::size_t kHeader = 6, kGroupEntry = 14, kFileEntry = 16;
  if (group.size() < kHeader) return {};
  const std::size_t count = group[4] | group[5] << 8;
  if (group.size() < kHeader + count * kGroupEntry) return {};
  std::vector<std::span<const std::uint8_t>> images;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeader + i * kGroupEntry;
    const int image_id = group[at + 12] | group[at + 13] << 8;
    images.push_back(Raw(image_id, kIconImageType));
    if (images.back().empty()) return {};
  }
  Bytes file(group.begin(), group.begin() + kHeader);
  std::uint32_t offset = static_cast<std::uint32_t>(kHeader + count * kFileEntry);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeader + i * kGroupEntry;
    file.insert(file.end(), group.begin() + at, group.begin() + at + 8);  // size, colours, planes, bits
    PutDword(file, static_cast<std::uint32_t>(images[i].size()));
    PutDword(file, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());
  return file;
}

}  // namespace

std::span<const std::uint8_t> Find(int id, std::string_view type) {
  if (type == "PNG") return Raw(id, L"PNG");
  const bool bitmap = type == "BITMAP";
  if (!bitmap && type != "ICON") return {};
  // The rebuilt files live for the whole run, as the module's own bytes do.
  static std::mutex lock;
  static std::map<std::pair<int, std::string>, Bytes> rebuilt;
  std::lock_guard<std::mutex> guard(lock);
  auto key = std::make_pair(id, std::string(type));
  auto found = rebuilt.find(key);
  if (found == rebuilt.end()) {
    Bytes file = bitmap ? BitmapFile(Raw(id, kBitmapType)) : IconFile(Raw(id, kIconGroupType));
    found = rebuilt.emplace(std::move(key), std::move(file)).first;
  }
  return found->second;
}

}  // namespace resources
