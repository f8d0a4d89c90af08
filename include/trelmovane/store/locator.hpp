// Where the node's program files live: the program directory of
// node_folder.hpp, under the names that the node's main program calls.
#ifndef TRELMOVANE_STORE_LOCATOR_HPP
#define TRELMOVANE_STORE_LOCATOR_HPP

#include <filesystem>
#include <string>
#include <string_view>

namespace trelmovane::locator {

// node_folder::program_directory: the directory of the running executable,
// or the one given to set_module_path.
std::string module_path();

// node_folder::set_program_directory: makes `directory` the program
// directory for every later call; an empty path restores the executable's.
void set_module_path(const std::filesystem::path& directory);

// node_folder::in_program_directory: the program directory joined with
// `local_path`, every backslash then a forward slash:
//   create_path("data/local/") ⇒ "<program directory>/data/local/"
std::string create_path(std::string_view local_path);

}  // namespace trelmovane::locator

#endif  // TRELMOVANE_STORE_LOCATOR_HPP
