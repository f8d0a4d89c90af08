/*
 * Narrows a column value to an integer or a text. The two plain readers only look at which
 * alternative is held and return nothing on a mismatch, while the settings conversion also turns
 * reals, text and blobs into integers and throws FormatError when it cannot. Text and blobs share
 * one path there, through text_of into the parser.
 */
#include "store/values.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "detail/escape.hpp"
#include "trelmovane/errors.hpp"
#include "util/text.hpp"

namespace trelmovane::detail {
namespace {

std::int64_t parse_whole_number(std::string_view text) {
  text = trim_ascii_space(text);
  // std::from_chars accepts a leading minus but no plus, so "+42" is parsed as "42".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);

  std::int64_t number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  // A number beyond 64 bits sets error; trailing characters, as in "12x" or "1.5", leave stop
  // short of end.
  if (text.empty() || error != std::errc{} || stop != end) {
    throw FormatError("setting value \"" + excerpt(text) + "\" is not a whole number");
  }
  return number;
}

}  // namespace

std::optional<std::int64_t> integer_of(const Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  return std::nullopt;
}

std::optional<std::string> text_of(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* bytes = std::get_if<Bytes>(&value))
    return std::string(bytes->begin(), bytes->end());
  return std::nullopt;
}

std::int64_t setting_to_integer(const Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
  if (const auto* real = std::get_if<double>(&value)) {
    // The range is [-2^63, 2^63), and both ends are exact doubles. (An
    // integer-style "-2^63 - 1" bound would round back to -2^63 and refuse
    // the lowest value.) NaN fails both comparisons.
    constexpr double kLimit = 9223372036854775808.0;
    const double whole = std::trunc(*real);
    if (!(whole >= -kLimit && whole < kLimit)) {
      throw FormatError("setting value is out of the integer range");
    }
    // The cast is undefined for a value out of range, so the check must come first; -2.7 gives -2.
    return static_cast<std::int64_t>(whole);
  }
  if (std::optional<std::string> text = text_of(value)) return parse_whole_number(*text);
  throw FormatError("setting value holds no number");
}

}  // namespace trelmovane::detail
