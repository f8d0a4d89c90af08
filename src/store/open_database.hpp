// One SQLite connection as the store holds it: the handle, the statements
// kept prepared on it, its open transaction with the writers' turn that goes
// with it, and the pool it goes back to when released. The public Connection
// (database_connection.hpp) owns one; Statement and Transaction work on it.
#ifndef TRELMOVANE_SRC_STORE_OPEN_DATABASE_HPP
#define TRELMOVANE_SRC_STORE_OPEN_DATABASE_HPP

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace trelmovane::detail {

struct IdleConnections;

// A statement prepared on an OpenDatabase, with the text it was prepared from.
struct PreparedStatement {
  std::string text;
  sqlite3_stmt* statement = nullptr;  // null for a text that holds no statement
  bool writes = false;                // changes rows: runs in a write transaction
};

enum class TransactionKind { read, write };

class OpenDatabase {
 public:
  // Takes `db` over. A connection that `takes_turns` is open on the node
  // database, whose writers take turns (see database_connection.hpp).
  OpenDatabase(sqlite3* db, std::string path, bool takes_turns) noexcept;
  OpenDatabase(const OpenDatabase&) = delete;
  OpenDatabase& operator=(const OpenDatabase&) = delete;
  // Finalizes the statements kept prepared and closes the connection, which
  // rolls back what was not committed.
  ~OpenDatabase();

  const std::string& path() const noexcept { return path_; }
  sqlite3* handle() const noexcept { return db_; }

  // `text` prepared, taken from the statements kept on this connection when
  // one of the same text is there (it is then reset, with no value bound).
  // Throws DatabaseError when SQLite refuses the text or when it holds more
  // than one statement.
  PreparedStatement take_statement(std::string_view text);

  // Keeps `statement` prepared for the next take_statement of its text, reset
  // and with its values cleared. The statements kept are bounded: the one
  // given back longest ago is finalized first.
  void give_back(PreparedStatement statement) noexcept;

  bool in_transaction() const noexcept;

  // Opens a transaction of `kind` unless one is open already. A write waits
  // for the writers' turn first (when this connection takes turns), then
  // takes SQLite's write lock at once (BEGIN IMMEDIATE). A read (BEGIN) reads
  // one state of the database from its first statement on. Throws
  // DatabaseError "database is locked" when the turn or the lock does not
  // come in time.
  void begin(TransactionKind kind);

  // Commits the open transaction, if any, and ends the writer's turn. Throws
  // DatabaseError on failure; the transaction and the turn then stay.
  void commit();

  // Rolls the open transaction back, if any, and ends the writer's turn.
  // False when SQLite could not roll back: the connection must then be
  // closed, which rolls back.
  bool rollback() noexcept;

  // Set by the pool that opened the connection: where it goes back when
  // released, the file it was opened on, and the process that opened it (a
  // forked child never uses nor closes its parent's connections).
  struct Home {
    std::weak_ptr<IdleConnections> pool;
    platform::FileIdentity file;
    std::int64_t process = 0;
  };
  std::optional<Home> home;

 private:
  sqlite3* db_;
  std::string path_;
  bool takes_turns_;
  std::optional<platform::FileLock> turn_;
  bool changes_rows_ = false;            // noted by the authorizer while a statement is prepared
  std::vector<PreparedStatement> kept_;  // given back longest ago first
};

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_STORE_OPEN_DATABASE_HPP
