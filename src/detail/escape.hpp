// Texts that other people chose (a peer's ip, port and key, data names,
// setting values, file names), written where a person reads them: a terminal,
// the process log, an error message. Written raw, their control characters
// could move the cursor, rewrite the screen, reach the clipboard or forge
// further lines of a log.
#ifndef TRELMOVANE_SRC_DETAIL_ESCAPE_HPP
#define TRELMOVANE_SRC_DETAIL_ESCAPE_HPP

#include <cstddef>
#include <string>
#include <string_view>

namespace trelmovane::detail {

// Whether a backslash of the text is doubled. Doubled, every escape can be
// told from the same four characters in the text itself; kept, a Windows
// path or a message that holds one reads as it is written.
enum class Backslash { doubled, kept };

// `text` with every byte that a terminal could take as a command written as
// \xHH: the C0 controls (line feed and tab included), DEL, the C1 controls
// (U+0080 to U+009F, U+009B among them) and bytes that are not part of valid
// UTF-8. Printable text, UTF-8 included, stays as it is:
//   "ab\x1b[2Jc" ⇒ "ab\\x1b[2Jc",  "a\\b" ⇒ "a\\\\b" (doubled) or "a\\b" (kept),
//   "Zürich" ⇒ "Zürich",  "\xc2\x9b" ⇒ "\\xc2\\x9b"
std::string escaped(std::string_view text, Backslash backslash = Backslash::doubled);

// The most bytes of an outside text that a message quotes.
inline constexpr std::size_t kExcerptBytes = 200;

// `text` as a message quotes it: escaped with backslashes kept, and cut after
// kExcerptBytes bytes (at a character's start) with a note of its full length:
//   "abc" ⇒ "abc",  1 MiB of 'a' ⇒ "aaa…a... (1048576 bytes)"
std::string excerpt(std::string_view text);

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_DETAIL_ESCAPE_HPP
