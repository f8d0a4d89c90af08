// The start of the setup command, in either of its forms
// (command/node_place.hpp): its command line, the run, and its errors.
#ifndef TRELMOVANE_SRC_SETUP_ENTRY_HPP
#define TRELMOVANE_SRC_SETUP_ENTRY_HPP

#include "command/node_place.hpp"

namespace trelmovane::setup {

// Runs the setup command started with `argc` and `argv` in the form `form`,
// and returns its exit status.
//  - node_copy ("setup"): prepares the node of the program's folder; its
//    arguments go to the start-up check, which looks at a first "--generate"
//    only (see run).
//  - installed ("trelmovane-setup"):
//      trelmovane-setup [--node DIR] [--generate]
//                                 prepares the node of DIR (default: the
//                                 current folder), making the folder when
//                                 it is missing
//      trelmovane-setup --help    the help on standard output
//      trelmovane-setup --version "trelmovane-setup <version>"
//    Any other argument: "trelmovane-setup: <reason>" and the usage line on
//    standard error, status 2, before anything is made.
// Either form refuses a node in a folder of the system's packages. An error
// ends the run with "<name>: error: <what>" on standard error and status 1; a
// database that cannot be created ends the process with status -2.
int command_main(int argc, char** argv, command::Form form);

}  // namespace trelmovane::setup

#endif  // TRELMOVANE_SRC_SETUP_ENTRY_HPP
