// The node database: its file, connections and the statement operations that
// the node's queries are built on.
//
// Every operation has two forms: one whose first parameter is the Node it
// works on, and one without, on the default node (node.hpp). Paths relative to
// the program directory are relative to the node's.
//
// Connections to a node's database are kept open between calls, in that
// node's own pool: a released connection waits, with its prepared statements,
// for the next call of any thread on the same node (a few at most wait; more
// used at once are closed when released; Node::close() closes the waiting
// ones). It is rolled back before it waits, so no transaction and no lock is
// held between calls, and another process's writes are seen at the next call.
// A database file removed, renamed or replaced since is noticed at the next
// call, which then opens the path as before: the missing-database condition,
// or the new file. A forked child never uses its parent's connections; it
// opens its own. On Windows, where an open file cannot be renamed or removed
// by others, no connection is kept open between calls. Connections to other
// files (a database being built, translation files) are opened for each call
// and closed when released. The operations may be used from several threads
// and processes at once.
//
// Writers of the node database take turns: a connection that opens a write
// transaction first waits for its turn among the writers, in the order in
// which they came, then holds the turn until it commits or is released. The
// turn is a lock on the file "trelmovane.db-lock" beside the database, created
// owner-only when the first write needs it (where it cannot be made, a read-only
// folder or a full disk, writers go by SQLite's locks alone). An existing one
// must be a regular file with one link that belongs to the user of the
// process, and is made owner-only; anything else standing there, and any
// system error on it, fails the write with std::filesystem::filesystem_error
// naming that file. A writer waits at most five seconds for its
// turn, and then at most five seconds for each of SQLite's own locks (readers
// that are still reading); when either wait runs out the write fails with
// DatabaseError "database is locked". Readers take no turn and never wait for
// one. Other database files (a database being built, translation files) have
// no turns: their writers wait for SQLite's locks alone, within the same
// limit.
//
// Transactions behave the same way for every caller: a statement that writes
// opens a transaction when none is open, and only commit() makes it last. A
// statement writes when SQLite finds it not read-only and it changes rows of a
// table, whatever its first word: INSERT, UPDATE, DELETE, REPLACE, and also
// "WITH ... UPDATE" or an UPDATE after a comment. A connection released
// without commit() rolls its writes back. Other statements (SELECT, CREATE
// TABLE...) run on their own.
//
// Memory: before its first connection the library gives SQLite a process-wide
// page cache of 512 pages of 8 KiB (about 4.3 MiB, allocated once and kept
// until the process ends), so that each new connection reuses warm memory
// instead of faulting fresh pages in; this makes a small query on a fresh
// connection several times faster. The setting is SQLite's, so it serves every
// connection of the process. A host program that initialized SQLite itself
// before keeps its own configuration (SQLite refuses the change then).
#ifndef TRELMOVANE_STORE_DATABASE_CONNECTION_HPP
#define TRELMOVANE_STORE_DATABASE_CONNECTION_HPP

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trelmovane/node.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::detail {
class ConnectionPool;
class OpenDatabase;
class Statement;
class Transaction;
}  // namespace trelmovane::detail

namespace trelmovane::database_connection {
class Connection;
}  // namespace trelmovane::database_connection

namespace trelmovane::detail {
// For the library's own use: opens a connection to the database of `node`.
// The one place where the library connects to a node database (see
// get_connection for `must_exist` and for what a failure does).
std::optional<database_connection::Connection> connect_to_node_database(const Node& node,
                                                                        bool must_exist);
}  // namespace trelmovane::detail

namespace trelmovane::database_connection {

// The values bound to a statement's "?" placeholders, by position. std::monostate
// binds NULL, integers bind as 64-bit integers, text as text, Bytes as a blob.
using Params = std::vector<Value>;

class ResultSet;

// An open SQLite connection to one database file. Movable, not copyable; not
// to be used by two threads at once. Releasing it rolls back what was not
// committed (and a connection to the node database then waits for the next
// call, see the file comment).
class Connection {
 public:
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Runs `query` once with `extra_data` bound, and returns its rows for
  // reading. A write opens a transaction first (see the file comment). Throws
  // DatabaseError when the statement cannot be prepared or run, when it holds
  // more than one statement, or when the number of values differs from the
  // number of placeholders. The result set must not outlive this connection.
  ResultSet execute(std::string_view query, const Params& extra_data = {});

  // Opens a write transaction now, unless one is open already: waits for this
  // connection's turn among the writers of the node database (see the file
  // comment), then takes
  // SQLite's write lock. What the connection reads from then on stays as it
  // is until commit() or release, so that an operation can read and then
  // write on what it read. Throws DatabaseError "database is locked" when the
  // turn or the lock does not come in time.
  void begin_write();

  // Commits the open transaction, if any, and ends the writer's turn. Throws
  // DatabaseError on failure; the transaction and the turn then last until
  // the connection is released.
  void commit();

  // The file this connection is open on.
  const std::string& path() const noexcept;

 private:
  struct Release {
    void operator()(detail::OpenDatabase* database) const noexcept;
  };
  friend class detail::ConnectionPool;
  friend class detail::Statement;
  friend class detail::Transaction;
  friend std::optional<Connection> trelmovane::detail::connect_to_node_database(const Node&, bool);
  friend std::optional<Connection> get_connection(const Node&, bool,
                                                  std::optional<std::string_view>);
  friend std::optional<Connection> get_connection_without_links(const Node&, std::string_view);
  explicit Connection(std::unique_ptr<detail::OpenDatabase> database) noexcept;
  static std::optional<Connection> open(std::string path, int flags, bool must_exist,
                                        bool takes_turns);
  static std::optional<Connection> open_node_file(std::string path, bool must_exist);

  std::unique_ptr<detail::OpenDatabase, Release> database_;
};

// The rows of one statement, read in the order SQLite yields them. The
// statement has run up to its first row when the result set is handed out, so
// a write through it has taken place (and is rolled back with its connection
// unless committed). Throws DatabaseError when reading further rows fails.
class ResultSet {
 public:
  ResultSet(ResultSet&&) noexcept;
  ResultSet& operator=(ResultSet&&) noexcept;
  ~ResultSet();

  // The next row, or none when all rows have been read.
  std::optional<Row> fetch_one();
  // Every row not read yet; empty when there is none.
  std::vector<Row> fetch_all();

 private:
  friend class Connection;
  friend ResultSet execute(const Node&, std::string_view, const Params&);
  explicit ResultSet(std::unique_ptr<detail::Statement> statement) noexcept;

  // Declared first so that it is destroyed last: the statement goes back to
  // the connection before the connection is released.
  std::unique_ptr<Connection> owner_;
  std::unique_ptr<detail::Statement> statement_;
};

// True when the node database path names a regular file (a symbolic link to a
// regular file counts); false for nothing, a directory or any other object.
bool database_exists();
bool database_exists(const Node& node);

// Opens a connection.
//  - Without `database_file_path`: the node database. When `checkifexisting`
//    is true and the file does not exist, prints "The database does not exist.
//    Try using generate_database" and ends the process with status -2.
//  - With `database_file_path`: that path relative to the program directory
//    (an absolute path stays as it is); no existence test is made.
// SQLite creates an empty database file where none exists. When the
// connection cannot be opened, prints one line naming the DatabaseError and
// returns none. Throws std::invalid_argument, opening and creating nothing,
// when `database_file_path` holds a NUL character (the system would open the
// name cut short there: "evil.db\0.x" would be evil.db).
std::optional<Connection> get_connection(
    bool checkifexisting = true, std::optional<std::string_view> database_file_path = std::nullopt);
std::optional<Connection> get_connection(
    const Node& node, bool checkifexisting = true,
    std::optional<std::string_view> database_file_path = std::nullopt);

// Opens `database_file_path`, relative to the program directory (an absolute
// path stays as it is), as get_connection(false, database_file_path) does,
// except that a path passing through a symbolic link, in its last part or in
// any folder on the way, is not opened: SQLite refuses it
// (SQLITE_CANTOPEN_SYMLINK), and the line naming the DatabaseError is printed
// and none returned as for any connection that cannot be opened. For files
// that others than the node may place links in.
std::optional<Connection> get_connection_without_links(std::string_view database_file_path);
std::optional<Connection> get_connection_without_links(const Node& node,
                                                       std::string_view database_file_path);

// Opens the node database as get_connection() does (a missing file ends the
// process with status -2), and throws DatabaseError where get_connection()
// would return none.
Connection open_node_database();
Connection open_node_database(const Node& node);

// The statement operations below run `query` on a new connection to the node
// database (a missing file ends the process with status -2, as above). Every
// DatabaseError reaches the caller; a failed write leaves no change.

// Runs the statement and hands out its rows together with the connection,
// which stays open until the result set is released. Never commits: a write
// made through it is rolled back on release.
ResultSet execute(std::string_view query, const Params& extra_data = {});
ResultSet execute(const Node& node, std::string_view query, const Params& extra_data = {});

// Runs the statement and commits it.
void update(std::string_view query, const Params& extra_data = {});
void update(const Node& node, std::string_view query, const Params& extra_data = {});

// Runs the statement and commits it (the new row's key is not returned).
void insert(std::string_view query, const Params& extra_data = {});
void insert(const Node& node, std::string_view query, const Params& extra_data = {});

// The single value of the first row: none (std::monostate) when there is no
// row, when the row has more than one column, or when the value is NULL.
Value query_one(std::string_view query, const Params& extra_data = {});
Value query_one(const Node& node, std::string_view query, const Params& extra_data = {});

// Every row, in the order SQLite yields them; empty when there is none.
std::vector<Row> query_all(std::string_view query, const Params& extra_data = {});
std::vector<Row> query_all(const Node& node, std::string_view query, const Params& extra_data = {});

}  // namespace trelmovane::database_connection

#endif  // TRELMOVANE_STORE_DATABASE_CONNECTION_HPP
