// The setup command: prepares the node in the folder that holds it.
#include "setup/entry.hpp"

int main(int argc, char** argv) {
  return trelmovane::setup::command_main(argc, argv, trelmovane::command::Form::node_copy);
}
