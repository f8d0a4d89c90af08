/*
 * Forwards each call to node_folder for the default node, keeping no state of its own.
 */
#include "trelmovane/aliases.hpp"

#include "trelmovane/node_folder.hpp"

namespace trelmovane::locator {

std::string module_path() { return node_folder::program_directory(); }

// An empty directory drops the override, so later paths start from the executable's folder again.
void set_module_path(const std::filesystem::path& directory) {
  node_folder::set_program_directory(directory);
}

std::string create_path(std::string_view local_path) {
  return node_folder::in_program_directory(local_path);
}

}  // namespace trelmovane::locator

namespace trelmovane::database_connection {

std::string get_database_file_path() { return node_folder::database_file_path(); }

}  // namespace trelmovane::database_connection

namespace trelmovane::address_registry {

std::string get_translation_folder() { return node_folder::kTranslationFolder; }

// Appends the suffix without checks ("7" gives "7_tr.atf"); get_trans_file_path() throws
// std::invalid_argument for names that leave the folder or are too long.
std::string generate_trans_file_name(std::string_view data_name) {
  return node_folder::translation_file_name(data_name);
}

std::string get_trans_file_path(std::string_view data_name) {
  return node_folder::translation_file(data_name);
}

}  // namespace trelmovane::address_registry

namespace trelmovane::accept_swicharoo {

// Each call walks the data folder anew, so keep the result rather than ask repeatedly.
std::int64_t get_shared_files_size() { return node_folder::shared_storage_size(); }

std::int64_t get_owned_files_size() { return node_folder::owned_storage_size(); }

}  // namespace trelmovane::accept_swicharoo
