#include "status/entry.hpp"

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "detail/console.hpp"
#include "platform/platform.hpp"
#include "status/status.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/host.hpp"

namespace trelmovane::status {

int command_main(int argc, char** argv, command::Form form) {
  platform::write_standard_streams_as_bytes();
  const detail::StandardOutputWatch watch;
  // A fatal condition unwinds like any other error, so that what status has
  // written is flushed before the condition's line and status end the program.
  host::set_fatal_conditions(host::FatalConditions::raise);
  return command::run_reporting_errors(command::command_name("status", form), [&] {
    const std::vector<std::string> texts = platform::command_line(argc, argv);
    const std::vector<std::string_view> arguments(texts.begin() + (texts.empty() ? 0 : 1),
                                                  texts.end());
    try {
      const int status = run(arguments, form);
      detail::flush_standard_output();
      return status;
    } catch (const FatalError& condition) {
      std::cout << condition.what() << std::endl;
      return condition.exit_status();
    }
  });
}

}  // namespace trelmovane::status
