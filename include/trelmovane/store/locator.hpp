// Where the node's program files live: the program directory of
// node_folder.hpp, under the names that the node's main program calls.
#ifndef TRELMOVANE_STORE_LOCATOR_HPP
#define TRELMOVANE_STORE_LOCATOR_HPP

#include <filesystem>
#include <string>
#include <string_view>

#include "trelmovane/node_folder.hpp"

namespace trelmovane::locator {

// node_folder::program_directory.
inline std::string module_path() { return node_folder::program_directory(); }

// node_folder::set_program_directory.
inline void set_module_path(const std::filesystem::path& directory) {
  node_folder::set_program_directory(directory);
}

// node_folder::in_program_directory:
//   create_path("data/local/") ⇒ "<program directory>/data/local/"
inline std::string create_path(std::string_view local_path) {
  return node_folder::in_program_directory(local_path);
}

}  // namespace trelmovane::locator

#endif  // TRELMOVANE_STORE_LOCATOR_HPP
