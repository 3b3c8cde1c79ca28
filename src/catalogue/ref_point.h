#pragma once
// Reference counting shared by the photo items and lists, which the main thread
// and the download worker hold at the same time.

#include <atomic>
#include <cstdint>
#include <utility>

namespace tlib {

// A thread-safe reference count. A new object has count 0; the first holder
// brings it to 1 and the last Release deletes it through the virtual destructor.
class CRefPointHelperMT {
 public:
  CRefPointHelperMT() = default;
  CRefPointHelperMT(const CRefPointHelperMT&) = delete;
  CRefPointHelperMT& operator=(const CRefPointHelperMT&) = delete;

  // One atomic increment; any thread.
  void AddRef() const noexcept { refCount.fetch_add(1, std::memory_order_relaxed); }

  // One atomic decrement; deletes the object when the count reaches 0, on whichever
  // thread that happens.
  void Release() const noexcept {
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // Current count, for tests and assertions only (it may change at once).
  [[nodiscard]] std::int32_t RefCount() const noexcept {
    return refCount.load(std::memory_order_relaxed);
  }

 protected:
  virtual ~CRefPointHelperMT() = default;

 private:
  mutable std::atomic<std::int32_t> refCount{0};
};

// A holder of one reference. Assignment adds the new reference before it releases
// the old one, so assigning an object to a pointer that already holds it is safe.
template <class T>
class CRefPoint {
 public:
  CRefPoint() noexcept = default;
  CRefPoint(std::nullptr_t) noexcept {}
  CRefPoint(T* object) noexcept : object_(object) {  // NOLINT: implicit like a raw pointer
    if (object_ != nullptr) object_->AddRef();
  }
  CRefPoint(const CRefPoint& other) noexcept : CRefPoint(other.object_) {}
  CRefPoint(CRefPoint&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <class U>
  CRefPoint(const CRefPoint<U>& other) noexcept : CRefPoint(other.get()) {}
  ~CRefPoint() {
    if (object_ != nullptr) object_->Release();
  }

  CRefPoint& operator=(T* object) noexcept {
    if (object != nullptr) object->AddRef();
    T* old = std::exchange(object_, object);
    if (old != nullptr) old->Release();
    return *this;
  }
  CRefPoint& operator=(const CRefPoint& other) noexcept { return *this = other.object_; }
  CRefPoint& operator=(CRefPoint&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(object_, std::exchange(other.object_, nullptr));
      if (old != nullptr) old->Release();
    }
    return *this;
  }
  CRefPoint& operator=(std::nullptr_t) noexcept { return *this = static_cast<T*>(nullptr); }

  [[nodiscard]] T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  friend bool operator==(const CRefPoint& a, const CRefPoint& b) noexcept {
    return a.object_ == b.object_;
  }

 private:
  T* object_ = nullptr;
};

}  // namespace tlib
