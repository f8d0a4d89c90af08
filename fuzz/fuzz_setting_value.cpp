// A stored setting of any type converted the way the settings lookup does.
// Input: a type byte, then the value (8 bytes for a number).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "store/values.hpp"
#include "trelmovane/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t kind = data[0] % 4;
  ++data;
  --size;
  trelmovane::Value value;
  // A real number converts exactly when its whole part lies in [-2^63, 2^63).
  std::optional<std::int64_t> expected;
  if (kind == 0) {
    value = std::string(reinterpret_cast<const char*>(data), size);
  } else if (kind == 1) {
    value = trelmovane::Bytes(data, data + size);
  } else if (kind == 2 && size >= sizeof(double)) {
    double real;
    std::memcpy(&real, data, sizeof real);
    value = real;
    const double whole = std::trunc(real);
    if (whole >= -0x1p63 && whole < 0x1p63) expected = static_cast<std::int64_t>(whole);
  } else if (kind == 3 && size >= sizeof(std::int64_t)) {
    std::int64_t number;
    std::memcpy(&number, data, sizeof number);
    value = number;
    expected = number;
  }
  std::optional<std::int64_t> converted;
  try {
    converted = trelmovane::detail::setting_to_integer(value);
  } catch (const trelmovane::FormatError&) {
  }
  if (kind >= 2) trelmovane::fuzzing::require(converted == expected, "numbers convert exactly");
  return 0;
}
