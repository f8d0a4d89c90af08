#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

#include "trelmovane/util/helpers.hpp"

namespace trelmovane::helpers {
namespace {

constexpr std::array<std::string_view, 6> kUnits = {"Bytes", "KiloBytes", "MegaBytes",
                                                    "GB",    "TB",        "PB"};

// std::to_chars rather than printf: the text must not follow the decimal
// point of whatever locale the host process has set.
std::string two_decimals_trimmed(double value) {
  // Wide enough for the fixed notation of the largest finite double.
  std::array<char, 400> buffer;
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::fixed, 2);
  std::string text(buffer.data(), end);
  // Fixed notation with two decimals always has a point: only its decimals go.
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

std::string human_readable_file_size(double bytes) {
  if (!std::isfinite(bytes)) {
    throw std::invalid_argument("human_readable_file_size: a size must be a finite number");
  }
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < kUnits.size()) {
    bytes /= 1024;
    ++unit;
  }
  std::string text = two_decimals_trimmed(bytes);
  text += ' ';
  text += kUnits[unit];
  return text;
}

std::string human_readable_file_size(std::int64_t bytes) {
  // Below 1024 the count is written as it is, which the double form could not
  // do exactly for the largest negative counts.
  if (bytes < 1024) return std::to_string(bytes) + " " + std::string(kUnits[0]);
  return human_readable_file_size(static_cast<double>(bytes));
}

}  // namespace trelmovane::helpers
