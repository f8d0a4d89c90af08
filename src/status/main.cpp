// The status command: prints the node's state for its operator.
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "status/status.hpp"

int main(int argc, char** argv) {
  trelmovane::platform::write_standard_streams_as_bytes();
  try {
    const std::vector<std::string> texts = trelmovane::platform::command_line(argc, argv);
    const std::vector<std::string_view> arguments(texts.begin() + (texts.empty() ? 0 : 1),
                                                  texts.end());
    return trelmovane::status::run(arguments);
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "status: error: " << error.what() << std::endl;
    return 1;
  }
}
