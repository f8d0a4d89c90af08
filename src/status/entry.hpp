// The start of the status command, in either of its forms
// (command/node_place.hpp): its command line, the forms, and its errors.
#ifndef TRELMOVANE_SRC_STATUS_ENTRY_HPP
#define TRELMOVANE_SRC_STATUS_ENTRY_HPP

#include "command/node_place.hpp"

namespace trelmovane::status {

// Runs the status command started with `argc` and `argv` in the form `form`
// (see run), and returns its exit status. An error ends it with
// "<name>: error: <what>" on standard error and status 1, also when standard
// output refused what was printed.
int command_main(int argc, char** argv, command::Form form);

}  // namespace trelmovane::status

#endif  // TRELMOVANE_SRC_STATUS_ENTRY_HPP
