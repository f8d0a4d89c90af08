// The parts of running a command that are the same on every system; the
// rest is in command_posix.cpp and command_windows.cpp.
#include "support/command.hpp"

#include <algorithm>
#include <system_error>

#include "support/command_system.hpp"

namespace trelmovane::testing {

namespace fs = std::filesystem;

std::optional<Command> under_strace(const Command& command,
                                    const std::vector<std::string>& options) {
  static const std::optional<fs::path> strace = []() -> std::optional<fs::path> {
    std::optional<fs::path> found = find_program("strace");
    // Tracing may be refused (a container without ptrace, say).
    if (!found ||
        run_command({.program = *found, .arguments = {"-o", "/dev/null", "true"}}).status != 0) {
      return std::nullopt;
    }
    return found;
  }();
  if (!strace) return std::nullopt;
  Command traced = command;
  traced.program = *strace;
  traced.arguments = options;
  traced.arguments.push_back("--");
  traced.arguments.push_back(command.program.string());
  traced.arguments.insert(traced.arguments.end(), command.arguments.begin(),
                          command.arguments.end());
  // The leak checker of a sanitizer build cannot work in a traced process and
  // fails its exit; the traced runs look at files and statuses, not leaks.
  traced.environment.emplace("ASAN_OPTIONS", "detect_leaks=0");
  return traced;
}

namespace detail {

fs::path program_to_run(const fs::path& program) {
  if (program.has_parent_path()) return program;
  const std::optional<fs::path> found = find_program(program);
  if (!found) {
    throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                            "cannot find the program " + program.string() + " in PATH");
  }
  return *found;
}

std::vector<fs::path> folders_in(const fs::path::string_type& list,
                                 fs::path::value_type separator) {
  std::vector<fs::path> folders;
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(separator, start), list.size());
    const fs::path::string_type folder = list.substr(start, end - start);
    folders.emplace_back(folder.empty() ? fs::path(".") : fs::path(folder));
    start = end + 1;
  }
  return folders;
}

}  // namespace detail

std::optional<fs::path> find_program(const fs::path& program) {
  if (program.has_parent_path()) return detail::runnable(program);
  for (const fs::path& folder : detail::program_folders()) {
    if (std::optional<fs::path> found = detail::runnable(fs::absolute(folder / program))) {
      return found;
    }
  }
  return std::nullopt;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> result;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) result.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

}  // namespace trelmovane::testing
