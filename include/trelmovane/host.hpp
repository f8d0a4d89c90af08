// What a program that embeds the library chooses, once, for the whole
// process: where the lines that the library prints go, and whether its fatal
// conditions end the process or are raised as exceptions.
//
// A program that chooses nothing gets the node's own behaviour, on which the
// node's main program relies: every line on standard output, flushed, and the
// three fatal conditions ending the process with their status (-1, -2, -7).
//
// The process log is no printed line: the swap policy's refusals
// (accept_swicharoo.hpp) go to spdlog's default logger, which a host routes
// with spdlog's own means (spdlog::set_default_logger, its sinks and levels).
#ifndef TRELMOVANE_HOST_HPP
#define TRELMOVANE_HOST_HPP

#include <functional>
#include <string_view>

namespace trelmovane::host {

// --- Printed lines ------------------------------------------------------------------

// Receives one line that the library prints, without its line break. Texts
// from outside are already escaped in it, so it never holds a line break of
// its own. To report that the line could not be written, the hook throws: the
// exception leaves the operation that printed, as std::system_error does when
// standard output refuses a line. Threads that print at the same time call
// the hook at the same time: a hook that collects lines guards them itself.
// The lines that an operation prints while it holds the node's writers' turn
// (insert_node, try_update_address_list) reach the hook in their order once
// the turn is released, so that a hook may itself write into the node.
using LineHook = std::function<void(std::string_view line)>;

// Sends every line that the library prints from now on to `hook`, in place
// of the hook set before. An empty hook restores standard output: each line
// is written there whole with its line break and flushed, and
// std::system_error is thrown when standard output refuses it.
// Returns the hook it replaces (empty for standard output), so that a host
// that collects the lines of a few calls can put the previous one back:
//   std::vector<std::string> lines;
//   host::LineHook previous = host::set_line_hook(
//       [&lines](std::string_view line) { lines.emplace_back(line); });
//   accept_swicharoo::get_shared_files_size();   // its warnings land in lines
//   host::set_line_hook(std::move(previous));
// Any thread may call it at any time: every line goes whole to the hook
// before or to the hook after, though a thread that had begun a line may
// still be inside the hook before when this returns.
LineHook set_line_hook(LineHook hook);

// --- Fatal conditions ---------------------------------------------------------------
// The conditions that the node's main program tells apart by the exit status
// with which they end it (errors.hpp gives each its exception kind):
//   DatabaseExistsError   "The database already exists."                      -1
//   DatabaseMissingError  "The database does not exist. Try using generate_database"
//                                                                             -2
//   KeyPairMissingError   "#Error: RSA Keypair not found in database!"        -7

// What a fatal condition does.
enum class FatalConditions {
  // Its line goes to the line hook (a hook that throws is ignored here),
  // standard output is flushed, and the process ends with the condition's
  // status. The node's own behaviour, and the default.
  end_process,
  // Its exception is thrown, carrying the line and the status; nothing is
  // printed, and the operation has changed nothing, as with any other error.
  raise,
};

// Chooses what the fatal conditions do from now on, in every thread. A host
// chooses once, as it starts, before other threads use the library.
void set_fatal_conditions(FatalConditions choice) noexcept;

}  // namespace trelmovane::host

#endif  // TRELMOVANE_HOST_HPP
