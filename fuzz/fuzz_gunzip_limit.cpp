// A gzip stream from a peer, decoded with a limit on its output. Input: two
// bytes of limit (little-endian, in bytes), then the stream.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fuzz_support.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/util/helpers.hpp"

namespace {

using namespace trelmovane;

// What one form of gunzip made of a stream.
struct Outcome {
  std::optional<Bytes> data;  // none when refused
  bool refused_for_size = false;
};

template <typename Decode>
Outcome outcome_of(Decode decode) {
  Outcome outcome;
  try {
    outcome.data = decode();
  } catch (const FormatError& error) {
    outcome.refused_for_size = std::string(error.what()).starts_with("gzip stream holds more than");
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::Reader reader(data, size);
  const std::size_t limit = reader.byte() | std::size_t{reader.byte()} << 8;
  const std::span<const std::uint8_t> stream = reader.rest();
  const Outcome limited = outcome_of([&] { return helpers::gunzip(stream, limit); });
  if (limited.data) fuzzing::require(limited.data->size() <= limit, "no more than the limit");

  // The unlimited form for comparison, where it stays within a few megabytes
  // (deflate expands at most about 1032-fold).
  constexpr std::size_t kComparedInputLimit = 8 * 1024;
  if (stream.size() > kComparedInputLimit) return 0;
  const Outcome whole = outcome_of([&] { return helpers::gunzip(stream); });
  fuzzing::require(!whole.refused_for_size, "the one-argument form has no limit");
  if (limited.data) {
    fuzzing::require(whole.data == limited.data, "within the limit both forms agree");
  } else if (limited.refused_for_size) {
    // A stream may be malformed after the limit, and then only the unlimited
    // form sees it.
    fuzzing::require(!whole.data || whole.data->size() > limit, "refused only for more data");
  } else {
    fuzzing::require(!whole.data, "malformed within the limit is malformed without one");
  }
  return 0;
}
