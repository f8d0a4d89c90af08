#include "trelmovane/store/generate_database.hpp"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "detail/console.hpp"
#include "node/node_state.hpp"
#include "platform/platform.hpp"
#include "store/validated_ranks.hpp"
#include "store/values.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/database_connection.hpp"

namespace trelmovane::generate_database {
namespace {

using database_connection::Connection;

// The page size of new databases. A node's key (1,100 hexadecimal characters
// for RSA-4096) does not fit in one cell of a 4 KiB index page, where SQLite
// keeps about 1,000 bytes of an entry and sends the rest to an overflow page
// of its own: every comparison of a lookup by key then reads one more page,
// and the key index takes several times the room. At 8 KiB it fits.
constexpr std::int64_t kPageSize = 8192;
constexpr std::string_view kSetPageSize = "PRAGMA page_size = 8192";

constexpr std::array<std::string_view, 9> kCreateTables = {
    "CREATE TABLE node (id INTEGER PRIMARY KEY AUTOINCREMENT, ip CHAR, port CHAR, pubkey CHAR, "
    "connection_tries INTEGER DEFAULT 0, connection_fails INTEGER DEFAULT 0, "
    "last_connection_unixtime INTEGER DEFAULT 0, our_ip CHAR DEFAULT 'unknown', "
    "our_port CHAR DEFAULT 'unknown', rem CHAR)",
    "CREATE TABLE data_owned (id INTEGER PRIMARY KEY AUTOINCREMENT, name CHAR, "
    "address_translation_file CHAR DEFAULT 0, originalfilename CHAR, key CHAR, iv CHAR, "
    "pubkey CHAR, data_version INTEGER DEFAULT 1, wanted_fingers INTEGER DEFAULT 10, "
    "address_list CHAR, address_list_epoc_time INTEGER DEFAULT 0, UNIQUE (name))",
    "CREATE TABLE data_shared (id INTEGER PRIMARY KEY AUTOINCREMENT, name CHAR, pubkey CHAR, "
    "data_version INTEGER DEFAULT 1, UNIQUE (name, pubkey))",
    "CREATE TABLE finger (id INTEGER PRIMARY KEY AUTOINCREMENT, nodeid INTEGER, dataid INTEGER, "
    "data_version INTEGER DEFAULT 1, connection_tries INTEGER DEFAULT 0, "
    "connection_fails INTEGER DEFAULT 0, last_connection_unixtime INTEGER DEFAULT 0)",
    "CREATE TABLE address (id INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR, ip CHAR, port CHAR, "
    "dataid INTEGER, digest CHAR, encrypted_address CHAR)",
    "CREATE TABLE folder (folderid INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR)",
    "CREATE TABLE rsa (id INTEGER PRIMARY KEY AUTOINCREMENT, privkey CHAR, pubkey CHAR)",
    "CREATE TABLE configuration_string (name CHAR, value CHAR)",
    "CREATE TABLE configuration_int (name CHAR, value INTEGER)",
};

// The indexes behind the lookups: one for each column (or leading pair) that
// a statement looks rows up by, beyond the keys and UNIQUE constraints that
// the tables declare. Each is on the looked-up column alone, so that the rows
// of one value come in the order of their keys, as a read of the whole table
// gives them: the statements have no ORDER BY, and their callers get the rows
// in the order they always had.
//
// Then one partial index for each group of the node listing, under the
// group's own condition: the listing counts each group from its index alone,
// never from the node table, whose rows carry the nodes' keys. The good
// nodes' index leads with the key, so that the listing's good nodes, read
// through it, come in key order too.
//
// Last, the partial indexes of the rows that the selective random draws
// qualify, the validated nodes and the owned items with a key: a draw among
// few of them reads their ids there (see src/store/random_draw.hpp).
constexpr std::array<std::string_view, 11> kCreateIndexes = {
    "CREATE INDEX IF NOT EXISTS node_pubkey ON node (pubkey)",
    "CREATE INDEX IF NOT EXISTS finger_dataid ON finger (dataid)",
    "CREATE INDEX IF NOT EXISTS address_dataid ON address (dataid)",
    "CREATE INDEX IF NOT EXISTS folder_pubkey ON folder (pubkey)",
    "CREATE INDEX IF NOT EXISTS configuration_string_name ON configuration_string (name)",
    "CREATE INDEX IF NOT EXISTS configuration_int_name ON configuration_int (name)",
    "CREATE INDEX IF NOT EXISTS node_good ON node (id, connection_tries, connection_fails) "
    "WHERE connection_tries > connection_fails AND connection_tries > 0",
    "CREATE INDEX IF NOT EXISTS node_new_or_bad ON node (connection_tries, connection_fails) "
    "WHERE connection_tries = connection_fails AND connection_tries > 0",
    "CREATE INDEX IF NOT EXISTS node_never_connected ON node (connection_tries) "
    "WHERE connection_tries = 0",
    "CREATE INDEX IF NOT EXISTS node_validated ON node (last_connection_unixtime) "
    "WHERE last_connection_unixtime != 0",
    "CREATE INDEX IF NOT EXISTS data_owned_keyed ON data_owned (key) WHERE key != ''",
};

// The default settings, written as literals in the order they are inserted.
constexpr std::array<std::string_view, 15> kDefaultSettings = {
    "DELETE FROM configuration_string",
    "DELETE FROM configuration_int",
    "INSERT INTO configuration_string (name, value) VALUES ('ip', '127.0.0.1')",
    "INSERT INTO configuration_string (name, value) VALUES ('unsecure_nick_name', 'Alice')",
    "INSERT INTO configuration_string (name, value) VALUES ('swicharoo_policy', 'GRANT_ALL')",
    "INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', 'nothing')",
    "INSERT INTO configuration_int (name, value) VALUES ('port', 46000)",
    "INSERT INTO configuration_int (name, value) VALUES ('listen_read_bytes', 10000)",
    "INSERT INTO configuration_int (name, value) VALUES ('max_simultaneous_connections', 5)",
    "INSERT INTO configuration_int (name, value) VALUES ('listen_timeout_seconds', 5)",
    "INSERT INTO configuration_int (name, value) VALUES ('server_send_package_size', 32768)",
    "INSERT INTO configuration_int (name, value) VALUES ('max_storage_space_other_mb', 16384)",
    "INSERT INTO configuration_int (name, value) VALUES ('swicharoo_minsize_accept_all', 65536)",
    "INSERT INTO configuration_int (name, value) VALUES ('swicharoo_file_maxsize_kb', 65536)",
    "INSERT INTO configuration_int (name, value) VALUES ('scheduler_wait_msec', 1000)",
};

std::optional<Connection> open_without_check(const Node& node,
                                             std::optional<std::string_view> path = std::nullopt) {
  std::optional<Connection> connection = database_connection::get_connection(node, false, path);
  if (!connection) detail::print_line("There were errors.");
  return connection;
}

// The first DELETE opens the transaction; one commit makes all fifteen
// statements last together.
void write_default_settings(Connection& connection) {
  for (std::string_view statement : kDefaultSettings) connection.execute(statement);
  connection.commit();
}

// Whether write_indexes makes the ranks of the validated nodes too.
enum class Ranks : bool { left_out, made };

// All indexes (and the ranks), or none: a database is never left with some
// of them.
void write_indexes(Connection& connection, Ranks ranks) {
  connection.begin_write();
  for (std::string_view statement : kCreateIndexes) connection.execute(statement);
  if (ranks == Ranks::made) detail::validated_ranks::write(connection);
  connection.commit();
}

// A name beside the database file for the database being built, unique to
// this process.
std::filesystem::path building_path(const Node& node) {
  return platform::path_from_utf8(
      node_folder::building_database_file_path(node, platform::process_id()));
}

}  // namespace

void create_software_database(const Node& node) {
  if (database_connection::database_exists(node)) {
    detail::end_with(DatabaseExistsError(node_folder::database_file_path(node)));
  }
  detail::print_line("Creating database:");
  const std::filesystem::path path =
      platform::path_from_utf8(node_folder::database_file_path(node));
  // A folder, a pipe or a dangling link at the name: SQLite could not open a
  // database there, and none is put in its place.
  if (platform::exists(path) || platform::is_symbolic_link(path)) {
    const char* what = platform::is_folder(path) ? "it is a folder" : "it is not a regular file";
    detail::print_line(std::string("DatabaseError: ") +
                       DatabaseError(SQLITE_CANTOPEN,
                                     std::string("unable to open database file: ") + what,
                                     platform::utf8_of(path))
                           .what());
    detail::print_line("There were errors.");
    return;
  }
  // The database is built beside its final name and put in place once
  // complete: a run that stops half-way (an error, a crash) leaves no
  // half-made database that would count as existing from then on.
  const std::filesystem::path building = building_path(node);
  platform::remove_quietly(building);
  platform::remove_quietly(std::filesystem::path(building) += node_folder::kJournalSuffix);
  std::optional<Connection> connection = open_without_check(node, platform::utf8_of(building));
  if (!connection) return;

  try {
    // It will hold the private key: nobody else may read it, from before the
    // first byte is written. SQLite gives its journal the same access.
    platform::restrict_to_owner(building);
    detail::print_line("Creating tables:");
    // Before the first table: the size is fixed once the file has a page.
    connection->execute(kSetPageSize);
    for (std::string_view statement : kCreateTables) connection->execute(statement);
    // The nine tables of the node's schema with their indexes, and nothing
    // beside them: the ranks of the validated nodes, a table of their own,
    // come with create_indexes(), which every setup run calls.
    write_indexes(*connection, Ranks::left_out);
    write_default_settings(*connection);
    connection.reset();
    // Never over a database that another process made meanwhile: that one
    // may hold data already, and it is the one to go on with.
    if (!platform::rename_without_replacing(building, path)) {
      platform::remove_quietly(building);
      detail::print_line("The database already exists.");
      return;
    }
  } catch (...) {
    // A failed creation (a full disk, say) leaves nothing behind to clutter
    // the node folder; the error still reaches the caller.
    connection.reset();
    platform::remove_quietly(building);
    platform::remove_quietly(std::filesystem::path(building) += node_folder::kJournalSuffix);
    throw;
  }
  detail::print_line("Database created.");
  detail::print_line("Default configuration values inserted, edit with -s.");
}

void create_software_database(const std::filesystem::path& folder) {
  create_software_database(detail::NodeState::unchecked(folder, folder));
}

void create_software_database() { create_software_database(default_node()); }

void set_database_default_values(const Node& node) {
  if (!database_connection::database_exists(node)) {
    detail::print_line("The database does not yet exists.");
    return;
  }
  std::optional<Connection> connection = open_without_check(node);
  if (connection) write_default_settings(*connection);
}

void set_database_default_values() { set_database_default_values(default_node()); }

void create_indexes(const Node& node) {
  Connection connection = database_connection::open_node_database(node);
  write_indexes(connection, Ranks::made);
}

namespace {

std::int64_t pragma_integer(Connection& connection, std::string_view pragma) {
  const std::optional<Row> row = connection.execute(pragma).fetch_one();
  return row ? detail::integer_of(row->front()).value_or(0) : 0;
}

// A repack that meets a reader says so in words that tell what to do.
[[noreturn]] void refuse_busy(const DatabaseError& error) {
  if ((error.code() & 0xff) != SQLITE_BUSY) throw error;
  throw DatabaseError(error.code(),
                      "database is locked: another process holds it; stop the node and run "
                      "the repack again",
                      error.file());
}

}  // namespace

void repack_database(const Node& node) {
  Connection connection = database_connection::open_node_database(node);
  // The count first: it reads the file's header, which a connection held
  // from before another process rewrote the file (a VACUUM into other pages)
  // must read before it tells the page size of the file as it is now.
  const std::int64_t pages = pragma_integer(connection, "PRAGMA page_count");
  const std::int64_t page_size = pragma_integer(connection, "PRAGMA page_size");
  if (page_size == kPageSize) {
    detail::print_words("The database has pages of", kPageSize, "bytes already: nothing to do.");
    return;
  }
  try {
    // The writers' turn, taken as every writer takes it, lasts until
    // commit(). VACUUM cannot run inside a transaction: SQLite's is ended
    // with a plain COMMIT, and the turn kept, so that the node's writers
    // wait for the repack instead of meeting it.
    connection.begin_write();
    connection.execute("COMMIT");
    // Refused at once, before the long work, while a reader holds the
    // database: it would hold its old pages under the rewritten file.
    connection.execute("BEGIN EXCLUSIVE");
    connection.execute("COMMIT");
    detail::print_words("Repacking the database:", pages, "pages of", page_size,
                        "bytes into pages of", kPageSize,
                        "bytes. On a large database this takes minutes and needs free space "
                        "for two more copies; stopping it loses nothing.");
    // VACUUM builds the new file beside, then writes it over the old one
    // under the rollback journal: a repack that stops anywhere leaves the
    // old database, which SQLite restores from its journal at the next open.
    connection.execute(kSetPageSize);
    connection.execute("VACUUM");
    connection.commit();
  } catch (const DatabaseError& error) {
    refuse_busy(error);
  }
  detail::print_words("The database is repacked:", pragma_integer(connection, "PRAGMA page_count"),
                      "pages of", pragma_integer(connection, "PRAGMA page_size"), "bytes.");
}

void repack_database() { repack_database(default_node()); }

void create_indexes() { create_indexes(default_node()); }

void run_startup_check(const Node& node, std::span<const std::string_view> arguments) {
  if (arguments.size() > 1 && arguments[1] == "--generate" &&
      !database_connection::database_exists(node)) {
    create_software_database(node);
  }
}

void run_startup_check(std::span<const std::string_view> arguments) {
  run_startup_check(default_node(), arguments);
}

}  // namespace trelmovane::generate_database
