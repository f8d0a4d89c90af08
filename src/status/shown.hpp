// Database values as the status command's text form shows them.
#ifndef TRELMOVANE_SRC_STATUS_SHOWN_HPP
#define TRELMOVANE_SRC_STATUS_SHOWN_HPP

#include <string>

#include "detail/escape.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::status {

using detail::escaped;

// A column's value as the database gives it, escaped: NULL ⇒ "none", an
// integer in decimal, a real in its shortest form, a text or a blob as its
// bytes.
std::string shown(const Value& value);

}  // namespace trelmovane::status

#endif  // TRELMOVANE_SRC_STATUS_SHOWN_HPP
