// The setup command: prepares the node in the folder it is run from.
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "detail/escape.hpp"
#include "platform/platform.hpp"
#include "setup/setup.hpp"

int main(int argc, char** argv) {
  trelmovane::platform::write_standard_streams_as_bytes();
  try {
    const std::vector<std::string> texts = trelmovane::platform::command_line(argc, argv);
    const std::vector<std::string_view> arguments(texts.begin(), texts.end());
    trelmovane::setup::run(arguments);
  } catch (const std::bad_alloc&) {
    // Its own what() ("std::bad_alloc") does not tell an operator what to do.
    std::cout.flush();
    std::cerr << "setup: error: out of memory" << std::endl;
    return 1;
  } catch (const std::exception& error) {
    std::cout.flush();
    // Messages quote stored texts and file names: escaped, they cannot
    // rewrite the terminal.
    std::cerr << "setup: error: "
              << trelmovane::detail::escaped(error.what(), trelmovane::detail::Backslash::kept)
              << std::endl;
    return 1;
  }
  return 0;
}
