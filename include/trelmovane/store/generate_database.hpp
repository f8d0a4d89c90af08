// Creation of the node database: its nine tables, the indexes of its lookups
// and the default settings; and, added by every setup run, the indexes to an
// older database and the ranks of the validated nodes.
#ifndef TRELMOVANE_STORE_GENERATE_DATABASE_HPP
#define TRELMOVANE_STORE_GENERATE_DATABASE_HPP

#include <filesystem>
#include <span>
#include <string_view>

#include "trelmovane/node.hpp"

namespace trelmovane::generate_database {

// Creates the node database file, with pages of 8 KiB, its tables node, data_owned,
// data_shared, finger, address, folder, rsa, configuration_string and
// configuration_int and the indexes of create_indexes() (not its ranks, which
// are a table beside the nine), then writes the default settings. Prints "Creating
// database:", "Creating tables:", "Database created." and "Default
// configuration values inserted, edit with -s.". When the file exists
// already, prints "The database already exists." and ends the process with
// status -1. When no connection can be opened, or something that is no
// regular file (a folder, a dangling link) stands at the name, prints a
// "DatabaseError:" line and "There were errors." and returns having created
// nothing.
//
// The file is readable and writable by its owner only (it will hold the
// private key). It is built under a temporary name beside trelmovane.db,
// "trelmovane.db.building-<process id>", and takes its name only when
// complete, and only where no file has appeared at that name meanwhile: then
// the one built is dropped, "The database already exists." is printed and the
// call returns (the process goes on). When a table cannot be created
// (DatabaseError) or the process dies midway, no database exists afterwards
// and the next creation starts afresh. A creation that fails with an error
// removes its temporary file before the error reaches the caller (one left by
// a killed process stays; the setup command removes it). "Database created."
// and the last line are printed once the database is in place.
// The forms with a Node work on that node's program directory.
void create_software_database();
void create_software_database(const Node& node);
// Creates the database of a new node in `folder`, as create_software_database()
// does in the program directory: a node is made from its folder, and a Node
// made on `folder` afterwards works on it (node.hpp). A relative `folder` is
// taken below the process's working directory. Ends the process with status
// -1 (DatabaseExistsError) as above when the database exists already.
void create_software_database(const std::filesystem::path& folder);

// Replaces every setting by the thirteen default rows, in one transaction: on
// failure the settings stay as they were. Prints "The database does not yet
// exists." and does nothing when the database file is missing, and "There were
// errors." when no connection can be opened.
void set_database_default_values();
void set_database_default_values(const Node& node);

// Adds the indexes that the lookups of the library use to the node database:
// on node (pubkey), finger (dataid), address (dataid), folder
// (pubkey) and on the name of both settings tables, and the node listing's
// partial indexes of the good, the new or bad and the never connected nodes
// (node_good, node_new_or_bad, node_never_connected), each under its group's
// condition, from which the listing counts the groups, and the partial
// indexes of the validated nodes (node_validated) and of the owned items
// with a key (data_owned_keyed), through which the random draws reach them
// when few rows qualify. Then the ranks of the validated nodes: the table
// validated_node (rank INTEGER PRIMARY KEY, nodeid INTEGER NOT NULL), its
// index validated_node_nodeid and the triggers on node that keep it
// (validated_node_insert, _delete, _enter and _leave), through which the
// draw of a validated node reaches one in a lookup; made with the validated
// nodes of the database ranked in the order of their ids, and made again
// when one of them is missing. Each index is a separate
// "CREATE INDEX IF NOT EXISTS" statement beside the tables, so a database made
// before them gets them here and one that has them is left as it is; all are
// made in one write transaction, so a failure leaves none of them. Prints
// nothing. create_software_database() makes the indexes too, not the ranks;
// a database without them works the same, only its lookups and its
// selective draws read more. Throws DatabaseError
// when the database cannot be opened or written (it must exist: the process
// ends with status -2 when its file is missing).
void create_indexes();
void create_indexes(const Node& node);

// Moves the node database to pages of 8 KiB in place, as new databases have
// them: an index entry of a node's key then fits in its page. Prints
//   "Repacking the database: <pages> pages of <size> bytes into pages of
//   8192 bytes. On a large database this takes minutes and needs free space
//   for two more copies; stopping it loses nothing."
// before the work and "The database is repacked: <pages> pages of 8192
// bytes." after it; a database at 8 KiB already gets "The database has pages
// of 8192 bytes already: nothing to do." and is left as it is.
//
// Takes the writers' turn first (see database_connection.hpp) and keeps it
// to the end, so that writers of the node wait for the repack (and fail with
// "database is locked" after five seconds, as behind any writer). Refuses
// with DatabaseError (SQLite's busy code, the message naming another process)
// when another connection reads the database for longer than five seconds,
// before the work or when the rewritten file is to take the old one's place:
// stop the node first. The rows, settings and indexes stay as they were. A
// repack that stops anywhere (an error, a full disk, a killed process, a
// power loss) leaves the old database as it was: SQLite rewrites the file
// under its rollback journal and restores it at the next open. The work
// needs free room for a temporary copy in SQLite's temporary folder and for
// the journal beside the database, each about the size of the database.
// Throws DatabaseError for other database failures; the process ends with
// status -2 when the database file is missing.
void repack_database();
void repack_database(const Node& node);

// The start-up check of the setup command: when the first argument (after the
// program name) is exactly "--generate" and the database file is missing,
// creates the database. No other argument is examined.
void run_startup_check(std::span<const std::string_view> arguments);
void run_startup_check(const Node& node, std::span<const std::string_view> arguments);

}  // namespace trelmovane::generate_database

#endif  // TRELMOVANE_STORE_GENERATE_DATABASE_HPP
