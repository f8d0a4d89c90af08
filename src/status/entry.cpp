#include "status/entry.hpp"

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

namespace trelmovane::status {

int command_main(int argc, char** argv, command::Form form) {
  const std::string name = command::command_name("status", form);
  platform::write_standard_streams_as_bytes();
  const detail::StandardOutputWatch watch;
  // A fatal condition unwinds like any other error, so that what status has
  // written is flushed before the condition's line and status end the program.
  host::set_fatal_conditions(host::FatalConditions::raise);
  try {
    const std::vector<std::string> texts = platform::command_line(argc, argv);
    const std::vector<std::string_view> arguments(texts.begin() + (texts.empty() ? 0 : 1),
                                                  texts.end());
    const int status = run(arguments, form);
    detail::flush_standard_output();
    return status;
  } catch (const FatalError& condition) {
    std::cout << condition.what() << std::endl;
    return condition.exit_status();
  } catch (const std::bad_alloc&) {
    // Its own what() ("std::bad_alloc") does not tell an operator what to do.
    std::cout.flush();
    std::cerr << name << ": error: out of memory" << std::endl;
    return 1;
  } catch (const std::exception& error) {
    std::cout.flush();
    // Messages quote stored texts and file names: escaped, they cannot
    // rewrite the terminal.
    std::cerr << name << ": error: " << detail::escaped(error.what(), detail::Backslash::kept)
              << std::endl;
    return 1;
  }
}

}  // namespace trelmovane::status
