// trelmovane-setup: prepares the node in the folder given as --node DIR.
#include "setup/entry.hpp"

int main(int argc, char** argv) {
  return trelmovane::setup::command_main(argc, argv, trelmovane::command::Form::installed);
}
