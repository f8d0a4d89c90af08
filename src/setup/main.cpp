// The setup command: prepares the node in the folder it is run from.
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "setup/setup.hpp"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string_view> arguments(argv, argv + argc);
    trelmovane::setup::run(arguments);
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "setup: error: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
