/*
 * Forwards the module path calls to node_folder, whose mutex-guarded override they share.
 */
#include "trelmovane/store/locator.hpp"

#include "trelmovane/node_folder.hpp"

namespace trelmovane::locator {

std::string module_path() { return node_folder::program_directory(); }

void set_module_path(const std::filesystem::path& directory) {
  node_folder::set_program_directory(directory);
}

// Backslashes in the joined path become '/'.
std::string create_path(std::string_view local_path) {
  return node_folder::in_program_directory(local_path);
}

}  // namespace trelmovane::locator
