// A stored setting of any type converted the way the settings lookup does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "store/values.hpp"
#include "trelmovane/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t kind = data[0] % 4;
  ++data;
  --size;
  trelmovane::Value value;
  if (kind == 0) {
    value = std::string(reinterpret_cast<const char*>(data), size);
  } else if (kind == 1) {
    value = trelmovane::Bytes(data, data + size);
  } else if (kind == 2 && size >= sizeof(double)) {
    double real;
    std::memcpy(&real, data, sizeof real);
    value = real;
  } else if (kind == 3 && size >= sizeof(std::int64_t)) {
    std::int64_t number;
    std::memcpy(&number, data, sizeof number);
    value = number;
  }
  try {
    (void)trelmovane::detail::setting_to_integer(value);
  } catch (const trelmovane::FormatError&) {
  }
  return 0;
}
