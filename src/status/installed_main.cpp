// trelmovane-status: prints the state of the node in the folder given as
// --node DIR.
#include "status/entry.hpp"

int main(int argc, char** argv) {
  return trelmovane::status::command_main(argc, argv, trelmovane::command::Form::installed);
}
