// The setup command: prepares the node in the folder it is run from.
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "setup/setup.hpp"

int main(int argc, char** argv) {
  trelmovane::platform::write_standard_streams_as_bytes();
  try {
    const std::vector<std::string> texts = trelmovane::platform::command_line(argc, argv);
    const std::vector<std::string_view> arguments(texts.begin(), texts.end());
    trelmovane::setup::run(arguments);
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "setup: error: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
