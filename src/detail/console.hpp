// Console output of the node: every message is one whole line on standard
// output, written at once and flushed, so that lines of a process keep their
// order with whatever it prints next (and with its exit status).
#ifndef TRELMOVANE_SRC_DETAIL_CONSOLE_HPP
#define TRELMOVANE_SRC_DETAIL_CONSOLE_HPP

#include <sstream>
#include <string_view>

namespace trelmovane::detail {

// Writes `line` and a line break to standard output and flushes it. Throws
// std::system_error when standard output refuses the line (a full disk, a
// closed pipe): nobody would see what was to be said.
void print_line(std::string_view line);

// Writes the parts separated by one space each, as the node's messages join a
// fixed text and its values:  print_words("Pubkey=", key) ⇒ "Pubkey= <key>".
template <class First, class... Rest>
void print_words(const First& first, const Rest&... rest) {
  std::ostringstream out;
  out << first;
  ((out << ' ' << rest), ...);
  print_line(out.str());
}

// Prints `line`, flushes standard output and ends the process with `status`,
// also when the line cannot be written. Used only for the node's fatal
// conditions (-1, -2, -7).
[[noreturn]] void exit_with(int status, std::string_view line);

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_DETAIL_CONSOLE_HPP
