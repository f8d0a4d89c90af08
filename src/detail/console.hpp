// Console output of the node: every message is one whole line, handed to the
// line hook of host.hpp. On standard output, its default, each line is written
// at once and flushed, so that lines of a process keep their order with
// whatever it prints next (and with its exit status).
#ifndef TRELMOVANE_SRC_DETAIL_CONSOLE_HPP
#define TRELMOVANE_SRC_DETAIL_CONSOLE_HPP

#include <concepts>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "detail/escape.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/host.hpp"

namespace trelmovane::detail {

// Hands `line` to the line hook (host.hpp): by default it is written with a
// line break to standard output and flushed. Throws what the hook throws;
// standard output throws std::system_error when it refuses the line (a full
// disk, a closed pipe): nobody would see what was to be said.
void print_line(std::string_view line);

// Holds back the lines that this thread prints while it lives, so that code
// holding the writers' turn of the node database prints only once the turn is
// released: a line hook that writes into the node would otherwise wait for a
// turn that its own caller holds. Made before the write transaction, released
// after it ends:
//   detail::HeldLines lines;
//   write_in_one_transaction();   // prints through print_line
//   lines.release();              // the lines, in their order
// Only the outermost of nested ones holds; the inner ones change nothing.
// Lines of other threads pass as before.
class HeldLines {
 public:
  HeldLines();
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;
  // Prints what is still held (after an exception), dropping what the hook
  // refuses: a destructor does not throw.
  ~HeldLines();

  // Ends the holding and prints the held lines in order; throws what
  // print_line throws. Once only.
  void release();

 private:
  bool holds_;
  std::vector<std::string> lines_;
};

// Writes `text` to the process log (spdlog's default logger) at information
// level. The logger stays alive while this runs and until the process ends,
// also when the exit handlers have destroyed spdlog's registry meanwhile, so
// that threads still logging while the process exits find it.
void log_info(std::string_view text);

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

// The host's choices of host.hpp, kept with its operations (src/host.cpp).
// The line hook that the host set; none for standard output. The hook stays
// alive while the caller holds it, also when it is replaced meanwhile.
std::shared_ptr<const host::LineHook> current_line_hook();
// True when the host chose to have the fatal conditions raised.
bool fatal_conditions_raised() noexcept;

// Prints `line` through the line hook, also when the hook fails, flushes
// standard output and ends the process with `status`.
[[noreturn]] void end_process(std::string_view line, int status);

// Meets one of the node's fatal conditions (errors.hpp): the only failures
// that end the process instead of throwing, since the node's main program and
// its scripts tell them apart by the exit status. Throws `condition` where
// the host chose so (host.hpp); otherwise prints its line and ends the
// process with its status:
//   detail::end_with(DatabaseMissingError(path));
template <class Condition>
requires std::derived_from<Condition, FatalError>
[[noreturn]] void end_with(const Condition& condition) {
  if (fatal_conditions_raised()) throw condition;
  end_process(condition.what(), condition.exit_status());
}

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_DETAIL_CONSOLE_HPP
