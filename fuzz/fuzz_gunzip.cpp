// A gzip stream as it arrives from a peer or lies on disk.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/util/helpers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trelmovane;
  const std::span<const std::uint8_t> input(data, size);
  Bytes contents;
  try {
    contents = helpers::gunzip(input);
  } catch (const FormatError&) {
    return 0;
  }
  // What came out goes back in and out again unchanged; the round trip is
  // kept to small outputs so that the fuzzer stays fast.
  constexpr std::size_t kRoundTripLimit = 64 * 1024;
  if (contents.size() <= kRoundTripLimit) {
    fuzzing::require(helpers::gunzip(helpers::gzip(contents)) == contents, "gunzip(gzip(x)) == x");
  }
  return 0;
}
