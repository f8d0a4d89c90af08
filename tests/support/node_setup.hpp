// Node folders made by the setup command built with the tests, run as a black
// box: copied into the folder and run there, as an operator runs it.
#ifndef TRELMOVANE_TESTS_SUPPORT_NODE_SETUP_HPP
#define TRELMOVANE_TESTS_SUPPORT_NODE_SETUP_HPP

#include <filesystem>
#include <string>
#include <vector>

#include "support/command.hpp"

namespace trelmovane::testing {

// The file name of the setup command in a node folder: "setup" ("setup.exe" on
// Windows).
std::string setup_file_name();

// Copies the setup command into `folder`.
void place_setup_command(const std::filesystem::path& folder);

// The setup command that `folder` holds, to be run there with `arguments`.
Command setup_command(const std::filesystem::path& folder, std::vector<std::string> arguments = {});

// Makes a node of `folder`, which holds the setup command: the key files of
// a small key pair (a pair of its own would take seconds to generate), and
// the database from a first run that takes the pair over (`setup
// --generate`). Returns that run.
CommandResult make_node(const std::filesystem::path& folder);

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_SUPPORT_NODE_SETUP_HPP
