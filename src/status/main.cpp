// The status command: prints the node's state for its operator.
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "status/status.hpp"

int main(int argc, char** argv) {
  try {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return trelmovane::status::run(arguments);
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "status: error: " << error.what() << std::endl;
    return 1;
  }
}
