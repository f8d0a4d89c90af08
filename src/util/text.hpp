// The text rules shared by the modules: ASCII white space, UTF-8 validity and
// hex text of byte strings, as the node writes its keys.
#ifndef TRELMOVANE_SRC_UTIL_TEXT_HPP
#define TRELMOVANE_SRC_UTIL_TEXT_HPP

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "detail/secret.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::detail {

// True for the ASCII white space characters: space, \t, \n, \v, \f, \r.
bool is_ascii_space(char c);

// `text` without the ASCII white space at its start and end.
std::string_view trim_ascii_space(std::string_view text);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The value of one hex digit of either case, or -1 for any other character.
int hex_digit_value(char c);

// Lower-case hex, two characters per byte, no separators: {0x0a, 0xff} ⇒ "0aff".
std::string to_hex(std::span<const std::uint8_t> bytes);

// The bytes of hex text. Digits may be of either case; ASCII white space is
// skipped between two-digit groups ("0a ff\n" ⇒ {0x0a, 0xff}) but not inside
// one. Throws FormatError for any other character or a lone digit.
Bytes from_hex(std::string_view text);

// to_hex and from_hex into memory that is wiped when it goes: for private keys.
SecretText to_secret_hex(std::span<const std::uint8_t> bytes);
SecretBytes from_secret_hex(std::string_view text);

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_UTIL_TEXT_HPP
