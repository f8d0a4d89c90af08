/*
 * Classifies and converts text byte by byte, without asking the locale. The hex functions come in
 * a plain and a secret pair, and both go through the same two templates, which differ only in the
 * type they fill, so the two pairs accept and write the same text. Decoding relies on the white
 * space and digit tests, and its errors give the zero-based position of the failing character.
 */
#include "util/text.hpp"

#include "trelmovane/errors.hpp"

namespace trelmovane::detail {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

[[noreturn]] void throw_bad_hex(std::size_t position) {
  throw FormatError("non-hexadecimal number found in hex text at position " +
                    std::to_string(position));
}

template <class Text>
Text hex_of(std::span<const std::uint8_t> bytes) {
  Text text(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

template <class ByteString>
ByteString bytes_of_hex(std::string_view text) {
  ByteString bytes;
  // Each byte takes two characters, so this is an upper bound and push_back never has to move the
  // bytes to a larger buffer.
  bytes.reserve(text.size() / 2);
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_ascii_space(text[i])) {
      ++i;
      continue;
    }
    const int high = hex_digit_value(text[i]);
    if (high < 0) throw_bad_hex(i);
    // A missing second digit counts as a bad one: "0af" fails at position 3, just past its end,
    // and "0 a" at position 1.
    const int low = i + 1 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    if (low < 0) throw_bad_hex(i + 1);
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    i += 2;
  }
  return bytes;
}

}  // namespace

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t code;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      // Leads 0xc0 and 0xc1 could only begin overlong forms of ASCII; refusing them by range is
      // why the overlong test below leaves out length 2.
      length = 2;
      code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = code << 6 | (next & 0x3f);
    }
    // Examples: e0 80 af decodes to 0x2f and is overlong, ed a0 80 to the surrogate 0xd800, and f4
    // 90 80 80 to 0x110000, past the last code point.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    if (overlong || surrogate || code > 0x10ffff) return false;
    i += length;
  }
  return true;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string to_hex(std::span<const std::uint8_t> bytes) { return hex_of<std::string>(bytes); }

Bytes from_hex(std::string_view text) { return bytes_of_hex<Bytes>(text); }

SecretText to_secret_hex(std::span<const std::uint8_t> bytes) { return hex_of<SecretText>(bytes); }

SecretBytes from_secret_hex(std::string_view text) { return bytes_of_hex<SecretBytes>(text); }

}  // namespace trelmovane::detail
