#include "status/entry.hpp"

#include <sqlite3.h>

#include <iostream>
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

namespace {

// Whether SQLite refused the database for what its file holds: a malformed
// file, or one that is no database at all.
bool is_damage(const DatabaseError& error) {
  const int primary = error.code() & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

}  // namespace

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
    } catch (const DatabaseError& error) {
      if (!is_damage(error)) throw;
      detail::flush_standard_output();
      std::cerr << command::command_name("status", form) << ": the node database is damaged: "
                << detail::escaped(error.what(), detail::Backslash::kept)
                << "; restore it from a backup or move it aside and run setup again" << std::endl;
      return kDamagedDatabase;
    }
  });
}

}  // namespace trelmovane::status
