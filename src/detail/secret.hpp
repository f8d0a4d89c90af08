// Memory for secrets: private key bytes, their hex text and AES keys. A
// buffer of these types is overwritten with zeros before it goes back to the
// heap, whether the container is destroyed or grows and moves its content, so
// that a freed block never carries a key into whatever the heap hands it to
// next (or into a core dump).
//
// The containers are vectors: a short std::string would keep its characters
// inside the object, where no allocator sees them.
#ifndef TRELMOVANE_SRC_DETAIL_SECRET_HPP
#define TRELMOVANE_SRC_DETAIL_SECRET_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace trelmovane::detail {

// Overwrites `size` bytes at `data` with zeros, in a way the compiler may not
// drop as a dead store (OPENSSL_cleanse).
void wipe(void* data, std::size_t size) noexcept;

// An allocator that wipes every block before `Upstream` takes it back.
template <class T, class Upstream = std::allocator<T>>
class WipingAllocator {
 public:
  using value_type = T;
  template <class U>
  struct rebind {
    using other =
        WipingAllocator<U, typename std::allocator_traits<Upstream>::template rebind_alloc<U>>;
  };

  WipingAllocator() noexcept = default;
  template <class U, class UpstreamU>
  WipingAllocator(const WipingAllocator<U, UpstreamU>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t count) { return Upstream().allocate(count); }
  void deallocate(T* block, std::size_t count) noexcept {
    wipe(block, count * sizeof(T));
    Upstream().deallocate(block, count);
  }

  friend bool operator==(const WipingAllocator&, const WipingAllocator&) noexcept { return true; }
};

template <class T>
using SecretVector = std::vector<T, WipingAllocator<T>>;

// Secret bytes: a private key's DER encoding, an AES key.
using SecretBytes = SecretVector<std::uint8_t>;

// Secret text: a private hex key text.
using SecretText = SecretVector<char>;

inline std::string_view view_of(const SecretText& text) noexcept {
  return {text.data(), text.size()};
}

// Wipes the characters of `text` when it goes out of scope: for a secret that
// an interface hands over in a std::string.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) noexcept : text_(text) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe(text_.data(), text_.size()); }

 private:
  std::string& text_;
};

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_DETAIL_SECRET_HPP
