// Address translation files: per-data SQLite files, kept in the translation
// folder, that carry the current address of every node involved in a data item.
//
// The translation file of the owned data item `photos` is trans/photos_tr.atf
// (node_folder::translation_file). It holds one table, address (id INTEGER PRIMARY KEY
// AUTOINCREMENT, pubkey CHAR, ip CHAR, port CHAR): after a rewrite, one row per node key, in the
// order of the address map it was written from. Ids are never reused, also
// after every row has been deleted.
//
// The file is written from the node database: from the address map of the item
// and from that of its translation data, the owned item named `photos_tr`.
//
// Two bases for one relative path. Whether a translation file exists is asked
// below the WORKING directory; the file is opened below the PROGRAM directory
// (database_connection::get_connection), where SQLite creates an empty file
// when none exists. The two are the same file when the node runs in its
// program directory, as setup assumes; otherwise they are two different files.
// Every operation has two forms: one whose first parameter is the Node whose
// bases and database it uses (node.hpp), and one without, on the default node.
//
// Data names become file names. A name whose translation file path would not
// stay inside the translation folder (a ".." component, a root such as "/" or
// "C:", or a NUL character), or whose file or journal could not exist (a name
// too long), is refused: every operation below that touches a file takes its
// path from node_folder::translation_file, which throws std::invalid_argument
// for it before any file is tested or opened.
//
// A translation file is never reached through a symbolic link. Every operation
// below that tests or opens the file refuses a path that is a symbolic link
// (also one that leads nowhere) with std::filesystem::filesystem_error naming
// the path, code std::errc::too_many_symbolic_link_levels ("refused address
// translation file: it is a symbolic link"), before anything is opened,
// created or changed; and the file is opened without following links
// (database_connection::get_connection_without_links), so a link placed after
// the test, or a folder on the way that is a link, is refused by SQLite
// (SQLITE_CANTOPEN_SYMLINK) as a file that cannot be opened.
#ifndef TRELMOVANE_REGISTRY_ADDRESS_REGISTRY_HPP
#define TRELMOVANE_REGISTRY_ADDRESS_REGISTRY_HPP

#include <string>
#include <string_view>

#include "trelmovane/address_map.hpp"
#include "trelmovane/node.hpp"

namespace trelmovane::address_registry {

// The translation name: "photos" ⇒ "photos_tr".
std::string generate_trans_name(std::string_view data_name);

// Creates the table address in the item's translation file, printing (each
// line flushed at once):
//   Create an address registry translation file.
//   Create an address registry translation file: trans/photos_tr.atf
//   Execute:
//   Commit:
//   Done.
// The file is created below the program directory when missing; the folder
// trans is not. A new file is built under a name of its own in the same
// folder (".building-<process id>-<number>") and put in place once it holds
// the table, so that a power loss leaves no file or a whole one; the next
// setup run removes what a build that ended on the way left there
// (node_folder::building_translation_file_owner). Throws DatabaseError after
// "Execute:" when the table exists already, and after the connection's own error line when the file
// cannot be opened (e.g. no folder trans below the program directory); neither "Commit:" nor
// "Done." is printed then.
void create_address_registry_file(std::string_view data_name);
void create_address_registry_file(const Node& node, std::string_view data_name);

// The address map stored in the item's translation file, in the order of its
// rows (a key found in several rows takes the entry of the last one). Empty,
// with nothing opened or created, when the path does not exist below the
// working directory. Throws DatabaseError when the file cannot be opened or
// holds no table address (as when it exists below the working directory only:
// opening it below the program directory then created an empty file there).
AddressMap get_addresses_from_translation_file(std::string_view data_name);
AddressMap get_addresses_from_translation_file(const Node& node, std::string_view data_name);

// The address map that the item's translation file should hold: the item's
// address map (database_query::get_address_list_as_dict: this node first, then
// the nodes of its fingers), then the entries of its translation data's map in
// that map's order, each replacing the entry of a key already present in its
// place or added at the end. A name that no owned item carries gives this
// node's own entry, plus the translation data's entries if that item exists.
// Throws as get_address_list_as_dict does when this node's own address or key
// is missing.
AddressMap get_all_addresses(std::string_view data_name);
AddressMap get_all_addresses(const Node& node, std::string_view data_name);

// True when the file's map (read first) equals the map built from the node
// database: same keys with the same ip and port texts, in any order. False
// when the file does not exist, since the built map always holds this node.
bool verify_addres_database(std::string_view data_name);
bool verify_addres_database(const Node& node, std::string_view data_name);

// Rewrites an existing translation file from the node database. When the path
// does not exist below the working directory, ends at once, prints nothing and
// creates nothing. Otherwise builds the map, prints "Clean out address from
// trans/photos_tr.atf", opens the file (when it cannot be opened, ends after
// the connection's own error line with nothing changed), deletes every row
// and commits, then inserts one row per key in the map's order, committing
// after each. An error on the way reaches the caller
// and leaves the rows committed before it.
void set_addresses(std::string_view data_name);
void set_addresses(const Node& node, std::string_view data_name);

}  // namespace trelmovane::address_registry

#endif  // TRELMOVANE_REGISTRY_ADDRESS_REGISTRY_HPP
