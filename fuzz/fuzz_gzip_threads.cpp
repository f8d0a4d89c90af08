// gzip of any input on any number of threads: gunzip gives the input back,
// and the stream is the same as on one thread.
//
// The fuzzer's inputs are small, so most are stretched past the size from
// which gzip deflates in blocks: the input's first two bytes choose the
// number of threads and the shape (its size near a block boundary and how
// well it compresses), the rest is the pattern that fills it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "trelmovane/util/helpers.hpp"

namespace {

using trelmovane::Bytes;

constexpr std::size_t kBlock = 128 * 1024;

Bytes shaped(std::uint8_t shape, std::span<const std::uint8_t> pattern) {
  if ((shape & 0x80) == 0) return Bytes(pattern.begin(), pattern.end());
  // 1 to 6 blocks, give or take up to 7 bytes.
  const std::size_t size = kBlock * (1 + (shape >> 3 & 7) % 6) + (shape & 7) - 3;
  const bool noisy = (shape & 0x40) != 0;
  Bytes data(size);
  std::uint32_t state = shape;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t base = pattern.empty() ? 0 : pattern[i % pattern.size()];
    state = state * 1103515245u + 12345u;
    data[i] = static_cast<std::uint8_t>(base + (noisy ? state >> 24 : 0));
  }
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trelmovane;
  fuzzing::Reader reader(data, size);
  const int threads = 1 + reader.byte() % 8;
  const std::uint8_t shape = reader.byte();
  const Bytes input = shaped(shape, reader.rest());

  helpers::set_gzip_threads(threads);
  const Bytes stream = helpers::gzip(input);
  helpers::set_gzip_threads(1);
  fuzzing::require(helpers::gzip(input) == stream, "gzip on one thread gives the same bytes");
  fuzzing::require(helpers::gunzip(stream) == input, "gunzip(gzip(x)) == x");
  return 0;
}
