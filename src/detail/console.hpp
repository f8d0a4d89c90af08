// Console output of the node: every message is one whole line on standard
// output, written at once and flushed, so that lines of a process keep their
// order with whatever it prints next (and with its exit status).
#ifndef TRELMOVANE_SRC_DETAIL_CONSOLE_HPP
#define TRELMOVANE_SRC_DETAIL_CONSOLE_HPP

#include <memory>
#include <sstream>
#include <string_view>

#include "detail/escape.hpp"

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

// While it exists, std::cout notes why its first write failed, so that
// flush_standard_output can name the reason although many calls have set
// errno since. For a command's main, one, made before anything is written.
class StandardOutputWatch {
 public:
  StandardOutputWatch();
  StandardOutputWatch(const StandardOutputWatch&) = delete;
  StandardOutputWatch& operator=(const StandardOutputWatch&) = delete;
  ~StandardOutputWatch();

  class Buffer;  // put before standard output's own buffer

 private:
  std::unique_ptr<Buffer> buffer_;
  std::streambuf* previous_;
};

// Flushes what was written to standard output through std::cout. Throws
// std::system_error, as print_line does, when standard output refused any of
// it, then or earlier: a command ends with an error, not with a success that
// left its reader with nothing.
void flush_standard_output();

// Writes the parts separated by one space each, as the node's messages join a
// fixed text and its values:  print_words("Pubkey=", key) ⇒ "Pubkey= <key>".
// The values come from peers, the database and the file system, so the line
// is escaped (backslashes kept): a newline in a peer's ip cannot forge a line.
template <class First, class... Rest>
void print_words(const First& first, const Rest&... rest) {
  std::ostringstream out;
  out << first;
  ((out << ' ' << rest), ...);
  print_line(escaped(out.str(), Backslash::kept));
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
