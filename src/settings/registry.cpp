/*
 * Turns failed opens, reads, writes and deletes into exceptions and gives each value, walk and key
 * object a handle of its own. Handles come from Reopen or the open methods and go back through
 * Close, which nulls them, so closing again does nothing. Walks load ahead: construction fetches
 * entry 0 and each advance fetches the next, until the end flag is set. Keys hand their handle to
 * the values and walks they make, which reopen it.
 */
#include "settings/registry.h"

#include <array>
#include <utility>

namespace registry {
namespace {

// The character count handed to the store: one less than the buffer, as the
// enumeration has always been called.
constexpr std::uint32_t kEnumNameChars = walk_position::name_buffer_chars - 1;

// A second handle to the same key; null stays null.
RegKey Reopen(RegKey key, std::uint32_t access) {
  if (key == platform::kNullKey) return platform::kNullKey;
  RegKey reopened = platform::kNullKey;
  if (const Status status = platform::RegistryOpenKey(key, nullptr, access, &reopened); status != platform::kSuccess) {
    throw error(status);
  }
  return reopened;
}

void Close(RegKey& key) noexcept {
  if (key != platform::kNullKey) (void)platform::RegistryCloseKey(key);
  key = platform::kNullKey;
}

}  // namespace

const char* error::what() const noexcept { return "Registry operation failed"; }
const char* read_error::what() const noexcept { return "Registry read failed"; }
const char* write_error::what() const noexcept { return "Registry write failed"; }

// ---- values ----

const_value::const_value(RegKey key, WString name, std::uint32_t access)
    : name_(std::move(name)), handle_(Reopen(key, access)) {}

const_value::~const_value() { close(); }

const_value::const_value(const_value&& other) noexcept
    : name_(std::move(other.name_)), handle_(std::exchange(other.handle_, platform::kNullKey)) {}

const_value& const_value::operator=(const_value&& other) noexcept {
  if (this != &other) {
    close();
    name_ = std::move(other.name_);
    handle_ = std::exchange(other.handle_, platform::kNullKey);
  }
  return *this;
}

void const_value::close() noexcept { Close(handle_); }

void const_value::reset(RegKey key, WString name, std::uint32_t access) {
  close();
  // Runs before the name changes: when it throws, the object is left with a null handle and its
  // old name.
  handle_ = Reopen(key, access);
  name_ = std::move(name);
}

std::uint32_t const_value::size(bool no_throw) const {
  std::uint32_t bytes = 0;
  // With no type and no buffer requested, the call only reports the length. A caller using
  // no_throw cannot tell a missing value from an empty one.
  const Status status = platform::RegistryQueryValue(handle_, name_.c_str(), nullptr, nullptr, &bytes);
  if (status == platform::kSuccess) return bytes;
  if (no_throw) return 0;
  throw read_error(status);
}

void const_value::read(std::uint32_t& number) const {
  // Goes in as room for 4 bytes. The stored type is not asked for, so text of that length passes
  // as a number: "7" with its zero reads as 55.
  std::uint32_t bytes = sizeof(number);
  const Status status =
      platform::RegistryQueryValue(handle_, name_.c_str(), nullptr, reinterpret_cast<std::byte*>(&number), &bytes);
  if (status != platform::kSuccess) throw read_error(status);
}

void const_value::read(std::uint32_t& number, std::uint32_t fallback) const {
  try {
    read(number);
  } catch (const error&) {
    number = fallback;
  }
}

void const_value::read_string(WString& target) const {
  const std::uint32_t bytes = size(false);
  if (bytes == 0) return;
  // One character per byte: twice the room the text needs, and never short for odd counts.
  WString text(bytes, u'\0');
  std::uint32_t got = bytes;
  const Status status =
      platform::RegistryQueryValue(handle_, name_.c_str(), nullptr, reinterpret_cast<std::byte*>(text.data()), &got);
  if (status != platform::kSuccess || got == 0) throw read_error(status);
  // The stored text ends in one terminating zero, which is dropped. Data of a
  // single byte holds no whole character and reads as empty.
  const std::size_t chars = got / 2;
  // The text "ab" is stored as 6 bytes, so 3 characters shrink to 2; an odd 5 bytes give 2, which
  // shrink to 1.
  text.resize(chars == 0 ? 0 : chars - 1);
  target = std::move(text);
}

void const_value::read_string(WString& target, const WString& fallback) const {
  try {
    read_string(target);
  } catch (const error&) {
    target = fallback;
  }
}

WString const_value::string_or(const WString& fallback) const {
  WString text;
  read_string(text, fallback);
  return text;
}

void value::write(const WString& text) {
  // The text "ab" gives 2 * 2 + 2 = 6 bytes with its zero. Empty text is stored as 0 bytes, which
  // string_or returns as empty.
  const std::uint32_t bytes = text.empty() ? 0 : static_cast<std::uint32_t>(2 * text.size() + 2);
  const Status status = platform::RegistrySetValue(handle_, name_.c_str(), platform::kRegSz,
                                                   reinterpret_cast<const std::byte*>(text.c_str()), bytes);
  if (status != platform::kSuccess) throw write_error(status);
}

void value::write(std::uint32_t number) {
  const Status status = platform::RegistrySetValue(handle_, name_.c_str(), platform::kRegDword,
                                                   reinterpret_cast<const std::byte*>(&number), sizeof(number));
  if (status != platform::kSuccess) throw write_error(status);
}

void value::remove() {
  const Status status = platform::RegistryDeleteValue(handle_, name_.c_str());
  if (status != platform::kSuccess) throw error(status);
  // Reached only after a successful delete; a failure keeps handle and name, so the call can be
  // repeated.
  close();
  name_.clear();
}

// ---- iterators ----

walk_position::walk_position(RegKey key, std::uint32_t access, enumerate_function enumerate, bool skip_long_names)
    : handle_(Reopen(key, access)),
      enumerate_(enumerate),
      skip_long_names_(skip_long_names),
      access_(access),
      at_end_(false) {
  // at_end_ must already be false, since fetch only ever sets it. With a null handle fetch returns
  // at once and at_end answers from the handle.
  fetch();
}

walk_position::~walk_position() { Close(handle_); }

// Copies index and name without fetching, so the copy stands on the same entry; only the handle is
// new.
walk_position::walk_position(const walk_position& other)
    : handle_(Reopen(other.handle_, other.access_)),
      enumerate_(other.enumerate_),
      skip_long_names_(other.skip_long_names_),
      access_(other.access_),
      index_(other.index_),
      at_end_(other.at_end_),
      name_(other.name_) {}

walk_position& walk_position::operator=(const walk_position& other) {
  if (this != &other) {
    // Reopened before the old handle is closed, so a throw leaves this walk as it was.
    RegKey reopened = Reopen(other.handle_, other.access_);
    Close(handle_);
    handle_ = reopened;
    enumerate_ = other.enumerate_;
    skip_long_names_ = other.skip_long_names_;
    access_ = other.access_;
    index_ = other.index_;
    at_end_ = other.at_end_;
    name_ = other.name_;
  }
  return *this;
}

// The source keeps its flag but loses its handle, which is enough for at_end to report true.
walk_position::walk_position(walk_position&& other) noexcept
    : handle_(std::exchange(other.handle_, platform::kNullKey)),
      enumerate_(other.enumerate_),
      skip_long_names_(other.skip_long_names_),
      access_(other.access_),
      index_(other.index_),
      at_end_(other.at_end_),
      name_(std::move(other.name_)) {}

walk_position& walk_position::operator=(walk_position&& other) noexcept {
  if (this != &other) {
    Close(handle_);
    handle_ = std::exchange(other.handle_, platform::kNullKey);
    enumerate_ = other.enumerate_;
    skip_long_names_ = other.skip_long_names_;
    access_ = other.access_;
    index_ = other.index_;
    at_end_ = other.at_end_;
    name_ = std::move(other.name_);
  }
  return *this;
}

void walk_position::fetch() {
  if (handle_ == platform::kNullKey) return;
  std::array<char16_t, name_buffer_chars> buffer{};
  while (true) {
    // Set afresh in each round because the call uses it both ways: 260 characters of room in, the
    // name's length out.
    std::uint32_t chars = kEnumNameChars;
    const Status status = enumerate_(handle_, index_, buffer.data(), &chars);
    if (status == platform::kSuccess) {
      name_.assign(buffer.data(), chars);
      return;
    }
    // Value walks pass true and go on; sub-key walks pass false and end at a name that is too
    // long. With such a name at index 3, a value walk goes from 2 to 4.
    if (status != platform::kErrorMoreData || !skip_long_names_) break;
    // A value name longer than the buffer cannot be named back; step over it.
    ++index_;
  }
  // The end, or a store that fails: either way the walk stops here rather than
  // stepping through failing indexes for ever.
  at_end_ = true;
  name_.clear();
}

void walk_position::advance() {
  if (!at_end()) {
    ++index_;
    fetch();
  }
}

value_iterator::value_iterator(RegKey key, std::uint32_t access)
    : walk_position(key, access, platform::RegistryEnumValue, true) {}

// current_ is left alone because const_value cannot be copied; the next dereference rebuilds it
// from the new position.
value_iterator& value_iterator::operator=(const value_iterator& other) {
  walk_position::operator=(other);
  return *this;
}

const const_value& value_iterator::operator*() const {
  // Each dereference reopens the key and refills the same member, so an earlier reference changes
  // with it. Test for the end first, as the name is empty there.
  current_.reset(handle_, name(), platform::kKeyRead);
  return current_;
}

key_iterator::key_iterator(RegKey key, std::uint32_t access)
    : walk_position(key, access, platform::RegistryEnumKey, false) {}

// ---- keys ----

namespace {

// Compares names without dereferencing, which avoids a reopen per entry. With no match the
// iterator comes back at its end and so equals end().
template <typename Iterator>
Iterator FindExact(Iterator it, const WString& name) {
  while (!it.at_end() && it.name() != name) ++it;
  return it;
}

}  // namespace

const_key::~const_key() { close(); }

const_key::const_key(const_key&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, platform::kNullKey)) {}

const_key& const_key::operator=(const_key&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, platform::kNullKey);
  }
  return *this;
}

void const_key::close() noexcept { Close(handle_); }

// Does not close a handle already held; both open methods call close first.
void const_key::adopt(RegKey handle, const WString& path) {
  handle_ = handle;
  path_ = path;
}

void const_key::open(RegKey root, const WString& path) {
  // Closed up front, so a failed open leaves the key unopened, still with its former path.
  close();
  RegKey opened = platform::kNullKey;
  if (const Status status = platform::RegistryOpenKey(root, path.c_str(), platform::kKeyRead, &opened);
      status != platform::kSuccess) {
    throw error(status);
  }
  adopt(opened, path);
}

const_value const_key::operator[](const WString& name) const { return const_value(handle_, name, platform::kKeyRead); }

value_iterator const_key::find(const WString& name) const { return FindExact(begin(), name); }

key::key(RegKey root, std::string_view path) { open(root, platform::Utf8ToWide(path), true); }

void key::open(RegKey root, const WString& path, bool create) {
  close();
  RegKey opened = platform::kNullKey;
  const Status status = create ? platform::RegistryCreateKey(root, path.c_str(), platform::kKeyReadWrite, &opened)
                               : platform::RegistryOpenKey(root, path.c_str(), platform::kKeyReadWrite, &opened);
  if (status != platform::kSuccess) throw error(status);
  adopt(opened, path);
}

value key::operator[](const WString& name) { return value(handle_, name); }

// Repeated here because begin is not virtual: this one walks with a read-write handle.
value_iterator key::find(const WString& name) const { return FindExact(begin(), name); }

transaction::transaction(const const_key& key) {
  if (const Status status = platform::RegistryBeginTransaction(key.handle()); status != platform::kSuccess) {
    throw error(status);
  }
  open_ = true;
}

transaction::~transaction() {
  if (open_) (void)platform::RegistryEndTransaction(false);
}

void transaction::commit() {
  // Cleared before the call, so that after a failed commit the destructor does not end the group a
  // second time.
  open_ = false;
  if (const Status status = platform::RegistryEndTransaction(true); status != platform::kSuccess) {
    throw write_error(status);
  }
}

}  // namespace registry
