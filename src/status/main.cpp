// The status command: prints the node's state for its operator.
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "detail/console.hpp"
#include "detail/escape.hpp"
#include "platform/platform.hpp"
#include "status/status.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/host.hpp"

int main(int argc, char** argv) {
  trelmovane::platform::write_standard_streams_as_bytes();
  const trelmovane::detail::StandardOutputWatch watch;
  // A fatal condition unwinds like any other error, so that what status has
  // written is flushed and the standard output it swapped is put back before
  // the condition's line and status end the program.
  trelmovane::host::set_fatal_conditions(trelmovane::host::FatalConditions::raise);
  try {
    const std::vector<std::string> texts = trelmovane::platform::command_line(argc, argv);
    const std::vector<std::string_view> arguments(texts.begin() + (texts.empty() ? 0 : 1),
                                                  texts.end());
    const int status = trelmovane::status::run(arguments);
    trelmovane::detail::flush_standard_output();
    return status;
  } catch (const trelmovane::FatalError& condition) {
    std::cout << condition.what() << std::endl;
    return condition.exit_status();
  } catch (const std::bad_alloc&) {
    // Its own what() ("std::bad_alloc") does not tell an operator what to do.
    std::cout.flush();
    std::cerr << "status: error: out of memory" << std::endl;
    return 1;
  } catch (const std::exception& error) {
    std::cout.flush();
    // Messages quote stored texts and file names: escaped, they cannot
    // rewrite the terminal.
    std::cerr << "status: error: "
              << trelmovane::detail::escaped(error.what(), trelmovane::detail::Backslash::kept)
              << std::endl;
    return 1;
  }
}
