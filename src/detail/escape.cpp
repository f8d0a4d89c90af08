/*
 * Turns untrusted bytes into printable text in one left-to-right pass. ASCII is settled byte by
 * byte, while each byte from 0x80 up is handed to a UTF-8 check that decides whether a whole
 * character is copied or bytes become \xHH. Quoting for messages cuts the raw text first and
 * escapes afterwards, so an escape is never split.
 */
#include "detail/escape.hpp"

#include <cstdint>

namespace trelmovane::detail {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xf];
}

bool continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The length of the valid UTF-8 sequence at the start of `text`, 0 when it
// is not one (overlong forms, surrogates and code points above U+10FFFF
// included).
std::size_t sequence_length(std::string_view text) {
  // Going through unsigned char matters: where char is signed, 0xc2 would be negative and miss the
  // range tests below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t code = 0;
  // Starting at 0xc2 leaves out 0xc0 and 0xc1, which could only begin overlong two-byte forms, so
  // the overlong test below needs only lengths 3 and 4.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0fu;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if (!continuation(byte(i))) return 0;
    code = (code << 6) | (byte(i) & 0x3fu);
  }
  // The lead byte alone cannot rule these out: 0xe0 0x9f 0xbf decodes to 0x7ff, which fits in two
  // bytes, and 0xf4 0x90 0x80 0x80 to 0x110000.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xd800 && code <= 0xdfff;
  if (overlong || surrogate || code > 0x10ffff) return 0;
  return length;
}

}  // namespace

std::string escaped(std::string_view text, Backslash backslash) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\') {
      out += backslash == Backslash::doubled ? "\\\\" : "\\";
      ++i;
    } else if (byte < 0x20 || byte == 0x7f) {
      append_hex(out, byte);
      ++i;
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++i;
    } else {
      const std::size_t length = sequence_length(text.substr(i));
      // U+0080 to U+009F are the C1 controls, written 0xc2 0x80..0x9f.
      const bool c1 = length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
      // After an invalid byte the scan resumes at the very next one, so 0xe2 0x82 'A' gives
      // "\xe2\x82A" and the 'A' survives.
      if (length == 0 || c1) {
        for (std::size_t j = 0; j < (c1 ? 2 : 1); ++j) {
          append_hex(out, static_cast<unsigned char>(text[i + j]));
        }
        i += c1 ? 2 : 1;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
    }
  }
  return out;
}

std::string excerpt(std::string_view text) {
  if (text.size() <= kExcerptBytes) return escaped(text, Backslash::kept);
  // The limit counts bytes before escaping, so the result can be longer. If a two-byte character
  // fills bytes 199 and 200, text[200] is a continuation byte and the cut moves back to 199.
  std::size_t cut = kExcerptBytes;
  while (cut > 0 && continuation(static_cast<unsigned char>(text[cut]))) --cut;
  return escaped(text.substr(0, cut), Backslash::kept) + "... (" + std::to_string(text.size()) +
         " bytes)";
}

}  // namespace trelmovane::detail
