// Memory for secrets is wiped before the heap takes it back: seen from an
// allocator below the wiping one, which looks at every block it is given back.
#include "detail/secret.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace trelmovane {
namespace {

// Whether each block handed back held only zeros, in the order they came.
std::vector<bool>& blocks_returned_zero() {
  static std::vector<bool> blocks;
  return blocks;
}

template <class T>
struct InspectingAllocator {
  using value_type = T;
  InspectingAllocator() = default;
  template <class U>
  InspectingAllocator(const InspectingAllocator<U>&) {}  // NOLINT: rebinding

  T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
  void deallocate(T* block, std::size_t count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(block);
    blocks_returned_zero().push_back(
        std::all_of(bytes, bytes + count * sizeof(T), [](unsigned char b) { return b == 0; }));
    std::allocator<T>().deallocate(block, count);
  }
  friend bool operator==(const InspectingAllocator&, const InspectingAllocator&) { return true; }
};

template <class T>
using Inspected = std::vector<T, detail::WipingAllocator<T, InspectingAllocator<T>>>;

TEST(SecretMemory, EveryBlockIsWipedWhenTheContainerGrowsAndWhenItGoes) {
  blocks_returned_zero().clear();
  {
    Inspected<std::uint8_t> key(32, 0xa5);
    for (int i = 0; i < 1000; ++i) key.push_back(0x5a);  // moves the content several times
    Inspected<char> text(4096, 'f');
    Inspected<char> moved = std::move(text);
    moved.resize(1);
    moved.shrink_to_fit();
  }
  ASSERT_GE(blocks_returned_zero().size(), 5u);
  for (std::size_t i = 0; i < blocks_returned_zero().size(); ++i) {
    EXPECT_TRUE(blocks_returned_zero()[i]) << "block " << i << " went back with its content";
  }
}

TEST(SecretMemory, WipeOnExitClearsShortAndLongTexts) {
  for (const std::size_t length : {std::size_t{8}, std::size_t{4096}}) {
    std::string text(length, 'k');
    { const detail::WipeOnExit wipe(text); }
    EXPECT_EQ(text, std::string(length, '\0')) << length;
  }
}

}  // namespace
}  // namespace trelmovane
