// Texts from the database shown on a terminal. Peers choose their ip and
// port texts and data names: written raw, their control characters could
// move the cursor, rewrite the screen or reach the clipboard.
#ifndef TRELMOVANE_SRC_STATUS_ESCAPE_HPP
#define TRELMOVANE_SRC_STATUS_ESCAPE_HPP

#include <string>
#include <string_view>

#include "trelmovane/types.hpp"

namespace trelmovane::status {

// `text` with every byte that a terminal could take as a command written as
// \xHH: the C0 controls, DEL, the C1 controls (U+0080 to U+009F) and bytes
// that are not part of valid UTF-8; a backslash is doubled so that the
// escapes stay unambiguous. Printable text, UTF-8 included, stays as it is:
//   "ab\x1b[2Jc" ⇒ "ab\\x1b[2Jc",  "a\\b" ⇒ "a\\\\b",  "Zürich" ⇒ "Zürich"
std::string escaped(std::string_view text);

// A column's value as the database gives it, escaped: NULL ⇒ "none", an
// integer in decimal, a real in its shortest form, a text or a blob as its
// bytes.
std::string shown(const Value& value);

}  // namespace trelmovane::status

#endif  // TRELMOVANE_SRC_STATUS_ESCAPE_HPP
