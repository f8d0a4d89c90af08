// The old names of what node_folder.hpp now names: each is the operation
// that it names, kept for the programs written against it and marked
// deprecated with its new name. They are removed in version 0.2.0.
// The module headers do not include this one: a program that uses the old
// names includes it, or store/database_query.hpp (which includes it), or
// store/locator.hpp (which forwards to it), and builds with a warning for
// each use.
#ifndef TRELMOVANE_ALIASES_HPP
#define TRELMOVANE_ALIASES_HPP

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace trelmovane::locator {

// node_folder::program_directory: the directory of the running executable,
// or the one given to set_module_path.
[[deprecated("use node_folder::program_directory; removed in 0.2.0")]] std::string module_path();

// node_folder::set_program_directory: makes `directory` the program
// directory for every later call; an empty path restores the executable's.
[[deprecated("use node_folder::set_program_directory; removed in 0.2.0")]] void set_module_path(
    const std::filesystem::path& directory);

// node_folder::in_program_directory: the program directory joined with
// `local_path`, every backslash then a forward slash:
//   create_path("data/local/") ⇒ "<program directory>/data/local/"
[[deprecated("use node_folder::in_program_directory; removed in 0.2.0")]] std::string create_path(
    std::string_view local_path);

}  // namespace trelmovane::locator

namespace trelmovane::database_connection {

// node_folder::database_file_path: the path of the node database,
// "trelmovane.db" in the program directory.
[[deprecated("use node_folder::database_file_path; removed in 0.2.0")]] std::string
get_database_file_path();

}  // namespace trelmovane::database_connection

namespace trelmovane::address_registry {

// node_folder::kTranslationFolder: the name of the translation folder,
// relative to the working directory: "trans".
[[deprecated("use node_folder::kTranslationFolder; removed in 0.2.0")]] std::string
get_translation_folder();

// node_folder::translation_file_name: "photos" ⇒ "photos_tr.atf".
[[deprecated("use node_folder::translation_file_name; removed in 0.2.0")]] std::string
generate_trans_file_name(std::string_view data_name);

// node_folder::translation_file: "photos" ⇒ "trans/photos_tr.atf"; throws
// std::invalid_argument for a data name whose file would leave the
// translation folder or could not exist.
[[deprecated("use node_folder::translation_file; removed in 0.2.0")]] std::string
get_trans_file_path(std::string_view data_name);

}  // namespace trelmovane::address_registry

namespace trelmovane::accept_swicharoo {

// node_folder::shared_storage_size: the total size of shared storage.
[[deprecated("use node_folder::shared_storage_size; removed in 0.2.0")]] std::int64_t
get_shared_files_size();

// node_folder::owned_storage_size: the total size of owned storage.
[[deprecated("use node_folder::owned_storage_size; removed in 0.2.0")]] std::int64_t
get_owned_files_size();

}  // namespace trelmovane::accept_swicharoo

#endif  // TRELMOVANE_ALIASES_HPP
