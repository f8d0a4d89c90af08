// The setup run: prepares a node before its main program first starts.
#ifndef TRELMOVANE_SRC_SETUP_SETUP_HPP
#define TRELMOVANE_SRC_SETUP_SETUP_HPP

#include <span>
#include <string_view>

#include "trelmovane/node.hpp"

namespace trelmovane::setup {

// The setup run of the node on `node`'s folders, whose database may not
// exist yet (a new node is made so). Prints the banner; creates the
// translation folder in the working directory
// and the node database when it is missing, and makes the database readable
// by its owner only; takes the identity key pair from the database, else from
// the key files "secret_key" and "public_key" in the working directory (once
// checked to be regular files that hold one pair), else generates one (both
// files first, then the database row); asks the IP responder for the public
// address, stores it in the setting "ip" and prints the notice. Throws on
// every failure it does not handle itself; a missing database ends the
// process with status -2.
void setup(const Node& node);

// The setup command with its arguments: waits until no other setup run works
// in the node's folders (program and working folder) and keeps them to itself
// until it returns; removes what killed runs left there (in the translation
// folder too: translation files that were being built); runs the start-up
// check of `arguments` ("--generate") and then setup(). When the program
// directory and the working directory are two folders, ends with the line
//   "setup: the node database is in <program directory>; secret_key,
//    public_key and trans/ are in the current folder <working directory>"
void run(const Node& node, std::span<const std::string_view> arguments);

}  // namespace trelmovane::setup

#endif  // TRELMOVANE_SRC_SETUP_SETUP_HPP
