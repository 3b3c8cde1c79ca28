#pragma once
// Registry keys and values as objects that own their handles. Every failing
// store call becomes one of the exceptions below; the fallback forms of the
// reads turn those into a default instead.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "platform/registry_store.h"
#include "platform/status.h"
#include "platform/text.h"

namespace registry {

using platform::RegKey;
using platform::Status;
using platform::WString;

// A failed open, create, reopen or delete; `status` is the store's code.
class error : public std::exception {
 public:
  explicit error(Status status) noexcept : status(status) {}
  [[nodiscard]] const char* what() const noexcept override;
  Status status;
};

// A failed size query or read.
class read_error : public error {
 public:
  explicit read_error(Status status) noexcept : error(status) {}
  [[nodiscard]] const char* what() const noexcept override;
};

// A failed write.
class write_error : public error {
 public:
  explicit write_error(Status status) noexcept : error(status) {}
  [[nodiscard]] const char* what() const noexcept override;
};

// A named value of a key, with its own read-only handle to that key; usable
// after the key object that made it is gone. Null handle when the key was not open.
class const_value {
 public:
  const_value() = default;
  // Reopens `key` with `access` for this value; throws error when that fails. A null key gives a null handle.
  const_value(RegKey key, WString name, std::uint32_t access);
  virtual ~const_value();
  const_value(const const_value&) = delete;
  const_value& operator=(const const_value&) = delete;
  const_value(const_value&& other) noexcept;
  const_value& operator=(const_value&& other) noexcept;

  // Stored byte count; on failure 0 with `no_throw`, else throws read_error.
  [[nodiscard]] std::uint32_t size(bool no_throw = false) const;
  // Reads data of at most 4 bytes into `number` (a 2-byte value sets only the
  // low 2 bytes); throws read_error, also for longer data.
  void read(std::uint32_t& number) const;
  // As read, but `fallback` when any registry error comes out.
  void read(std::uint32_t& number, std::uint32_t fallback) const;
  // Reads text whose last stored character is taken as the terminating zero;
  // a 0-byte value leaves `target` as it was. Throws read_error.
  void read_string(WString& target) const;
  // As read_string, but `fallback` when any registry error comes out.
  void read_string(WString& target, const WString& fallback) const;
  // The text, `fallback` on a registry error, empty for a 0-byte value.
  [[nodiscard]] WString string_or(const WString& fallback) const;

  [[nodiscard]] const WString& name() const { return name_; }
  [[nodiscard]] RegKey handle() const { return handle_; }

 protected:
  void close() noexcept;

  WString name_;
  RegKey handle_ = platform::kNullKey;

 private:
  friend class value_iterator;
  // Closes the handle held, then reopens `key` with `access` under `name`.
  void reset(RegKey key, WString name, std::uint32_t access);
};

// A value whose handle carries write access.
class value : public const_value {
 public:
  value() = default;
  value(RegKey key, WString name) : const_value(key, std::move(name), platform::kKeyReadWrite) {}

  // Stores REG_SZ text with its terminating zero (0 bytes when empty); throws write_error.
  void write(const WString& text);
  // Stores a REG_DWORD; throws write_error.
  void write(std::uint32_t number);
  // Deletes the value and releases the object (null handle, empty name);
  // throws error, also when the value does not exist.
  void remove();
};

// What both walks hold: their own handle to the key, the index of the current
// entry, an at-end flag and the current name. Copies reopen the handle, so each
// copy owns its own; a failing reopen throws error.
class walk_position {
 public:
  // Room for the longest name fetched, with its terminating zero.
  static constexpr std::size_t name_buffer_chars = 261;

  [[nodiscard]] const WString& name() const { return name_; }
  // True at the end; a position without a handle counts as at end.
  [[nodiscard]] bool at_end() const { return at_end_ || handle_ == platform::kNullKey; }

 protected:
  using enumerate_function = Status (*)(RegKey, std::uint32_t, char16_t*, std::uint32_t*);

  walk_position() = default;  // at end
  // Reopens `key` with `access` and fetches entry 0; throws error when the reopen fails.
  walk_position(RegKey key, std::uint32_t access, enumerate_function enumerate, bool skip_long_names);
  ~walk_position();
  walk_position(const walk_position& other);
  walk_position& operator=(const walk_position& other);
  walk_position(walk_position&& other) noexcept;
  walk_position& operator=(walk_position&& other) noexcept;

  // Moves to the next entry; nothing at the end.
  void advance();

  RegKey handle_ = platform::kNullKey;

 private:
  void fetch();

  enumerate_function enumerate_ = nullptr;
  bool skip_long_names_ = false;
  std::uint32_t access_ = platform::kKeyRead;
  std::uint32_t index_ = 0;
  bool at_end_ = true;
  WString name_;
};

// Walks a key's values by index; compares equal to another iterator exactly
// when both are at their end. A name too long for the buffer is stepped over;
// a failing store ends the walk.
class value_iterator : public walk_position {
 public:
  value_iterator() = default;  // at end
  // Reopens `key` with `access` and fetches the first entry; throws error when the reopen fails.
  value_iterator(RegKey key, std::uint32_t access);
  value_iterator(const value_iterator& other) : walk_position(other) {}
  value_iterator& operator=(const value_iterator& other);
  value_iterator(value_iterator&& other) noexcept = default;
  value_iterator& operator=(value_iterator&& other) noexcept = default;

  value_iterator& operator++() {
    advance();
    return *this;
  }
  // The current value, reopened read-only; throws error when the reopen fails.
  const const_value& operator*() const;
  const const_value* operator->() const { return &**this; }
  bool operator==(const value_iterator& other) const { return at_end() == other.at_end(); }

 private:
  mutable const_value current_;
};

// Walks a key's sub-keys; any failure ends the walk.
class key_iterator : public walk_position {
 public:
  key_iterator() = default;  // at end
  // Reopens `key` with `access` and fetches the first entry; throws error when the reopen fails.
  key_iterator(RegKey key, std::uint32_t access);

  key_iterator& operator++() {
    advance();
    return *this;
  }
  const WString& operator*() const { return name(); }
  bool operator==(const key_iterator& other) const { return at_end() == other.at_end(); }
};

// A key opened read-only. Default-constructed it is not open: its values have
// null handles and both walks are at their end.
class const_key {
 public:
  const_key() = default;
  virtual ~const_key();
  const_key(const const_key&) = delete;
  const_key& operator=(const const_key&) = delete;
  // Moving hands the handle over; the source is left unopened.
  const_key(const_key&& other) noexcept;
  const_key& operator=(const_key&& other) noexcept;

  // Closes any handle held, then opens `path` below `root`; throws error (status 2 when missing).
  void open(RegKey root, const WString& path);
  // The named value, with its own read-only handle; the value need not exist. Throws error when the reopen fails.
  [[nodiscard]] const_value operator[](const WString& name) const;

  [[nodiscard]] value_iterator begin() const { return value_iterator(handle_, platform::kKeyRead); }
  [[nodiscard]] const value_iterator& end() const { return values_end_; }
  [[nodiscard]] key_iterator keys_begin() const { return key_iterator(handle_, platform::kKeyRead); }
  [[nodiscard]] const key_iterator& keys_end() const { return keys_end_; }
  // The first value named exactly `name` (case-sensitive), else end().
  [[nodiscard]] value_iterator find(const WString& name) const;

  [[nodiscard]] const WString& path() const { return path_; }
  [[nodiscard]] RegKey handle() const { return handle_; }

 protected:
  void close() noexcept;
  // Stores a freshly opened handle and its path.
  void adopt(RegKey handle, const WString& path);

  WString path_;
  RegKey handle_ = platform::kNullKey;
  key_iterator keys_end_;
  value_iterator values_end_;
};

// A key opened for reading and writing.
class key : public const_key {
 public:
  key() = default;
  // Opens (creating when missing) the 8-bit `path` below `root`; throws error.
  key(RegKey root, std::string_view path);

  // Closes any handle held, then creates (with every missing parent) or opens `path`; throws error.
  void open(RegKey root, const WString& path, bool create);
  // The named value, with its own read-write handle. Throws error when the reopen fails.
  [[nodiscard]] value operator[](const WString& name);
  using const_key::operator[];

  [[nodiscard]] value_iterator begin() const { return value_iterator(handle_, platform::kKeyReadWrite); }
  [[nodiscard]] const value_iterator& end() const { return rw_values_end_; }
  [[nodiscard]] key_iterator keys_begin() const { return key_iterator(handle_, platform::kKeyReadWrite); }
  [[nodiscard]] const key_iterator& keys_end() const { return rw_keys_end_; }
  [[nodiscard]] value_iterator find(const WString& name) const;

 private:
  key_iterator rw_keys_end_;
  value_iterator rw_values_end_;
};

// A group of writes that lands whole or not at all: everything this thread
// writes or removes through keys of the same root, from construction until
// commit(). On a store without transactions each write lands at once.
class transaction {
 public:
  // Starts the group on the root of the open `key`; throws error when it cannot.
  explicit transaction(const const_key& key);
  // Undoes the group's writes unless commit() ran.
  ~transaction();
  transaction(const transaction&) = delete;
  transaction& operator=(const transaction&) = delete;

  // Lands the group; throws write_error when it cannot (and nothing lands).
  void commit();

 private:
  bool open_ = false;
};

}  // namespace registry
