// Between the parts of running a command that are the same everywhere
// (command.cpp) and those of each system (command_posix.cpp,
// command_windows.cpp).
#ifndef TRELMOVANE_TESTS_SUPPORT_COMMAND_SYSTEM_HPP
#define TRELMOVANE_TESTS_SUPPORT_COMMAND_SYSTEM_HPP

#include <filesystem>
#include <optional>
#include <vector>

namespace trelmovane::testing::detail {

// Written once for every system:

// The program to start for `program`: a bare name found with find_program(),
// any other path as it is. Throws std::system_error when a bare name is found
// nowhere.
std::filesystem::path program_to_run(const std::filesystem::path& program);

// The folders of a search list such as PATH, whose entries are separated by
// `separator`, in order; an empty entry stands for the working folder.
std::vector<std::filesystem::path> folders_in(const std::filesystem::path::string_type& list,
                                              std::filesystem::path::value_type separator);

// Written for each system:

// The folders that a bare program name is looked up in, in order: those of
// PATH, and on Windows the working folder before them.
std::vector<std::filesystem::path> program_folders();

// The file that runs when `file` is named as a program, if it is one: `file`
// itself where it may be run, and on Windows `file` with ".exe" added too.
std::optional<std::filesystem::path> runnable(const std::filesystem::path& file);

}  // namespace trelmovane::testing::detail

#endif  // TRELMOVANE_TESTS_SUPPORT_COMMAND_SYSTEM_HPP
