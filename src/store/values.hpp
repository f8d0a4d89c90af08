// Reading typed values out of the generic column values that SQLite returns.
#ifndef TRELMOVANE_SRC_STORE_VALUES_HPP
#define TRELMOVANE_SRC_STORE_VALUES_HPP

#include <cstdint>
#include <optional>
#include <string>

#include "trelmovane/types.hpp"

namespace trelmovane::detail {

// The integer held by `value`; none for NULL and for any other type.
std::optional<std::int64_t> integer_of(const Value& value);

// The text held by `value` (a blob read as its bytes); none for NULL and for
// numbers.
std::optional<std::string> text_of(const Value& value);

// Converts a stored setting to an integer the way the settings lookup does:
// integers as they are, real numbers truncated toward zero, text (or a blob)
// holding a decimal whole number with optional sign and surrounding white
// space. Throws FormatError for anything else (NULL, other text, a number out
// of the 64-bit range).
std::int64_t setting_to_integer(const Value& value);

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_STORE_VALUES_HPP
