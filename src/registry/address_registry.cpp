#include "trelmovane/registry/address_registry.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "detail/console.hpp"
#include "detail/escape.hpp"
#include "node/node_state.hpp"
#include "platform/platform.hpp"
#include "store/values.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query/addresses.hpp"
#include "trelmovane/store/database_query/data.hpp"

namespace trelmovane::address_registry {
namespace {

using database_connection::Connection;

// A translation file is never reached through a symbolic link: the folder
// trans is open to whoever runs beside the node, and a link there could lead
// the rewrite to any database the node may write (its own, say). A link met by
// an existence test is refused with an error naming it; the opening refuses it
// by itself (see get_connection_without_links), also one placed in between.
void refuse_link(const Node& node, const std::string& path) {
  const std::filesystem::path file =
      node.state().in_working_directory(platform::path_from_utf8(path));
  if (platform::is_symbolic_link(file)) {
    throw std::filesystem::filesystem_error(
        "refused address translation file: it is a symbolic link", file,
        std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }
}

// Existence is asked below the working directory, on purpose: see the header.
// A path that cannot be examined counts as missing.
bool exists_in_working_directory(const Node& node, const std::string& path) {
  refuse_link(node, path);
  return platform::exists(node.state().in_working_directory(platform::path_from_utf8(path)));
}

std::optional<Connection> open_translation_file(const Node& node, const std::string& path) {
  return database_connection::get_connection_without_links(node, path);
}

// get_connection has printed why it failed; the caller still learns of it.
[[noreturn]] void throw_cannot_open(const std::string& path) {
  throw DatabaseError(SQLITE_CANTOPEN, "cannot open the address translation file", path);
}

// `path` (relative to the program directory, as the database opens it) as a
// path of the file system.
std::filesystem::path below_program_directory(const Node& node, const std::string& path) {
  return node.state().program_directory() / platform::path_from_utf8(path);
}

// A name in the folder of the translation file `path` under which it is
// built: short, so that it fits wherever the file's own name does, and of
// this process and call alone.
std::string building_name(const std::string& path) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return folder + node_folder::kBuildingTranslationFilePrefix +
         std::to_string(platform::process_id()) + "-" + std::to_string(generator());
}

void remove_building(const Node& node, const std::string& building) {
  platform::remove_quietly(below_program_directory(node, building));
  platform::remove_quietly(below_program_directory(node, building + node_folder::kJournalSuffix));
}

void create_address_table(Connection& connection) {
  connection.execute(
      "CREATE TABLE address (id INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR, ip CHAR, port "
      "CHAR)");
}

std::string text_or_empty(const Value& value) { return detail::text_of(value).value_or(""); }

}  // namespace

std::string generate_trans_name(std::string_view data_name) {
  return std::string(data_name) + "_tr";
}

void create_address_registry_file(const Node& node, std::string_view data_name) {
  const std::string path = node_folder::translation_file(data_name);
  detail::print_line("Create an address registry translation file.");
  detail::print_words("Create an address registry translation file:", path);
  refuse_link(node, path);
  // A new file is built beside its name and put in place whole, so that a
  // power loss leaves either no file or one that holds the table; never an
  // empty file, which every later use of the item would trip over.
  const std::filesystem::path placed = below_program_directory(node, path);
  const std::optional<std::string> building =
      platform::exists(placed) ? std::nullopt : std::optional(building_name(path));
  if (building) remove_building(node, *building);
  std::optional<Connection> connection = open_translation_file(node, building.value_or(path));
  if (!connection) throw_cannot_open(path);
  detail::print_line("Execute:");
  create_address_table(*connection);
  detail::print_line("Commit:");
  connection->commit();
  connection.reset();
  if (building &&
      !platform::rename_without_replacing(below_program_directory(node, *building), placed)) {
    // Another process made the file meanwhile: the table is then made there,
    // as in a file that stood there from the start.
    remove_building(node, *building);
    connection = open_translation_file(node, path);
    if (!connection) throw_cannot_open(path);
    create_address_table(*connection);
    connection->commit();
  }
  detail::print_line("Done.");
}

void create_address_registry_file(std::string_view data_name) {
  create_address_registry_file(default_node(), data_name);
}

AddressMap get_addresses_from_translation_file(const Node& node, std::string_view data_name) {
  const std::string path = node_folder::translation_file(data_name);
  AddressMap addresses;
  if (!exists_in_working_directory(node, path)) return addresses;
  std::optional<Connection> connection = open_translation_file(node, path);
  if (!connection) throw_cannot_open(path);
  database_connection::ResultSet rows = connection->execute("SELECT pubkey, ip, port FROM address");
  while (std::optional<Row> row = rows.fetch_one()) {
    addresses.assign(text_or_empty((*row)[0]),
                     {text_or_empty((*row)[1]), text_or_empty((*row)[2])});
  }
  return addresses;
}

AddressMap get_addresses_from_translation_file(std::string_view data_name) {
  return get_addresses_from_translation_file(default_node(), data_name);
}

AddressMap get_all_addresses(const Node& node, std::string_view data_name) {
  AddressMap addresses = database_query::get_address_list_as_dict(
      node, database_query::get_link_dataid_by_name(node, data_name));
  const std::optional<std::int64_t> translation_data_id =
      database_query::get_link_dataid_by_name(node, generate_trans_name(data_name));
  if (translation_data_id) {
    for (const auto& [pubkey, entry] :
         database_query::get_address_list_as_dict(node, translation_data_id)) {
      addresses.assign(pubkey, entry);
    }
  }
  return addresses;
}

AddressMap get_all_addresses(std::string_view data_name) {
  return get_all_addresses(default_node(), data_name);
}

bool verify_addres_database(const Node& node, std::string_view data_name) {
  const AddressMap stored = get_addresses_from_translation_file(node, data_name);
  return stored == get_all_addresses(node, data_name);
}

bool verify_addres_database(std::string_view data_name) {
  return verify_addres_database(default_node(), data_name);
}

void set_addresses(const Node& node, std::string_view data_name) {
  const std::string path = node_folder::translation_file(data_name);
  if (!exists_in_working_directory(node, path)) return;
  const AddressMap addresses = get_all_addresses(node, data_name);
  detail::print_words("Clean out address from", path);
  std::optional<Connection> connection = open_translation_file(node, path);
  if (!connection) return;
  // Deliberately not one transaction: readers see the emptied table, then
  // each row as it is committed.
  connection->execute("DELETE FROM address");
  connection->commit();
  for (const auto& [pubkey, entry] : addresses) {
    connection->execute("INSERT INTO address (pubkey, ip, port) VALUES (?, ?, ?)",
                        {pubkey, entry.ip, entry.port});
    connection->commit();
  }
}

void set_addresses(std::string_view data_name) { set_addresses(default_node(), data_name); }

}  // namespace trelmovane::address_registry
