#pragma once
// The registry: a tree of keys per root, each key holding named values of raw
// bytes with a type. Answers with the Windows status codes of platform/status.h
// so the `registry` classes sit on it unchanged.
//
// Key paths use "\" between names. Key and value names compare ASCII
// case-insensitively and keep the spelling they were first created with.
// Every function is safe to call from any thread; handles may be shared between
// threads but each must be closed exactly once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"

namespace platform {

// An open key, or one of the roots below. Opaque; null is kNullKey.
enum class RegKey : std::uintptr_t {};

inline constexpr RegKey kNullKey{};
// The per-user root ($PHOTOSCR_REGISTRY_HKCU, else $XDG_CONFIG_HOME/Tarvik/registry.sqlite).
inline constexpr RegKey kHkeyCurrentUser{0x80000001u};
// The machine-wide root ($PHOTOSCR_REGISTRY_HKLM, else /etc/Tarvik/registry.sqlite).
inline constexpr RegKey kHkeyLocalMachine{0x80000002u};

// Access masks: reading needs kKeyQueryValue (values) or kKeyEnumerateSubKeys
// (sub-keys); setting and deleting values needs kKeySetValue.
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWrite = 0x20006;
inline constexpr std::uint32_t kKeyReadWrite = kKeyRead | kKeyWrite;  // 0x2001F

// Value types. The store keeps whatever bytes it is given; the type is a label.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;     // UTF-16 text, normally ending in one zero character
inline constexpr std::uint32_t kRegDword = 4;  // 4-byte little-endian number

// Opens an existing key below `parent`; a null `sub_path` (or "") opens `parent`
// again as a new handle. 2 when any key on the path is missing or the root's
// database does not exist (it is not created); 161 for a path with empty names.
[[nodiscard]] Status RegistryOpenKey(RegKey parent, const char16_t* sub_path, std::uint32_t access,
                                     RegKey* result);

// Opens the key below `parent`, creating it and every missing key on the way,
// and the root's database file (mode 0600) with its folder when needed.
// A file that is not a database at all is moved aside under a time-stamped
// name (see RegistryTakeSetAsideFiles) and a fresh store started; 1015 when
// it cannot be moved.
[[nodiscard]] Status RegistryCreateKey(RegKey parent, const char16_t* sub_path, std::uint32_t access,
                                       RegKey* result);

// Reads a value (null `name` = the key's unnamed value). `type` and `data` may be
// null. With `data`, `*size` is the buffer size in bytes: 234 with the required
// size in `*size` when the data is larger, nothing copied. On success `*size` is
// the stored byte count. 2 when the value is missing.
[[nodiscard]] Status RegistryQueryValue(RegKey key, const char16_t* name, std::uint32_t* type,
                                        std::byte* data, std::uint32_t* size);

// Stores `size` bytes of `data` (null allowed when `size` is 0) under `name` with
// `type`, replacing any value of that name; the bytes are kept exactly as given.
[[nodiscard]] Status RegistrySetValue(RegKey key, const char16_t* name, std::uint32_t type,
                                      const std::byte* data, std::uint32_t size);

// Deletes a value; 2 when it is missing.
[[nodiscard]] Status RegistryDeleteValue(RegKey key, const char16_t* name);

// The name of the value at `index` (in order of creation). `*name_chars` is the
// buffer size in characters including the terminating zero; on success it is
// the name's length without it. 259 past the last value; 234 when the name does
// not fit, nothing copied.
[[nodiscard]] Status RegistryEnumValue(RegKey key, std::uint32_t index, char16_t* name,
                                       std::uint32_t* name_chars);

// The same over the key's immediate sub-keys.
[[nodiscard]] Status RegistryEnumKey(RegKey key, std::uint32_t index, char16_t* name,
                                     std::uint32_t* name_chars);

// Starts a group of writes to the root of `key` (any open key or a root) made
// by this thread until RegistryEndTransaction: the group lands whole or not at
// all, even when the process is killed half-way. While it is open, other
// threads' calls on that root wait; groups do not nest (170 for a second one on
// this thread). A store without transactions (the Windows registry) answers 0
// and writes each value at once, as without the call.
[[nodiscard]] Status RegistryBeginTransaction(RegKey key);

// Ends this thread's group: `commit` lands every write of it, otherwise none
// (nor does a failed commit). 6 when this thread has no group open. The Windows
// registry answers 0.
Status RegistryEndTransaction(bool commit);

// A damaged store file that a call met and moved aside (kept under a new name)
// so that a fresh store starts in its place.
struct RegistrySetAside {
  std::string damaged;  // the store's own path, as the log shows it
  std::string keptAs;   // where the damaged bytes are now
};

// The files moved aside since the last call, each reported once. The Windows
// registry never answers with any.
[[nodiscard]] std::vector<RegistrySetAside> RegistryTakeSetAsideFiles();

// Releases a handle from RegistryOpenKey or RegistryCreateKey; 6 for a handle
// that is not open (closing a root does nothing and succeeds).
Status RegistryCloseKey(RegKey key);

}  // namespace platform
