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

// Where print_line sends its lines: standard output, unless a host that
// embeds the library routes them elsewhere (the Python module hands them to
// sys.stdout). A sink writes `whole_line`, which ends in its line break, and
// returns false when it could not. Set it before other threads print; nullptr
// restores standard output. The fatal conditions below always write to
// standard output.
using LineSink = bool (*)(std::string_view whole_line);
void set_line_sink(LineSink sink) noexcept;

// Writes the parts separated by one space each, as the node's messages join a
// fixed text and its values:  print_words("Pubkey=", key) ⇒ "Pubkey= <key>".
template <class First, class... Rest>
void print_words(const First& first, const Rest&... rest) {
  std::ostringstream out;
  out << first;
  ((out << ' ' << rest), ...);
  print_line(out.str());
}

// The node's fatal conditions: the only failures that end the process instead
// of throwing, since the node's main program and its scripts tell them apart
// by the exit status. Each prints its line and ends with its status:
//   database_exists   "The database already exists."                       -1
//                     (the database is to be created, but its file exists)
//   database_missing  "The database does not exist. Try using generate_database"
//                                                                          -2
//                     (an operation needs the node database, which is missing)
//   key_pair_missing  "#Error: RSA Keypair not found in database!"         -7
//                     (an operation needs the node's key pair, which is not stored)
enum class FatalCondition { database_exists, database_missing, key_pair_missing };

// Prints the line of `condition`, flushes standard output and ends the
// process with the condition's status, also when the line cannot be written.
[[noreturn]] void end_with(FatalCondition condition);

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_DETAIL_CONSOLE_HPP
