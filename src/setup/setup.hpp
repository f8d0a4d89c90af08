// The setup run: prepares a node before its main program first starts.
#ifndef TRELMOVANE_SRC_SETUP_SETUP_HPP
#define TRELMOVANE_SRC_SETUP_SETUP_HPP

namespace trelmovane::setup {

// Prints the banner; creates the translation folder in the working directory
// and the node database when it is missing; takes the identity key pair from
// the database, else from the key files "secret_key" and "public_key" in the
// working directory, else generates one (database row first, then both files);
// asks the IP responder for the public address, stores it in the setting "ip"
// and prints the notice. Throws on every failure it does not handle itself;
// a missing database ends the process with status -2.
void setup();

}  // namespace trelmovane::setup

#endif  // TRELMOVANE_SRC_SETUP_SETUP_HPP
