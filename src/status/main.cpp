// The status command: prints the state of the node in the folder that holds it.
#include "status/entry.hpp"

int main(int argc, char** argv) {
  return trelmovane::status::command_main(argc, argv, trelmovane::command::Form::node_copy);
}
