// A read statement prepared once on an open connection and run again and
// again with new values, for an operation that sends the same lookup many
// times on its one connection (the tries of a random draw). Part of the
// SQLite wrapper (database_connection.cpp), which binds and reads values the
// same way for every statement.
#ifndef TRELMOVANE_SRC_STORE_PREPARED_STATEMENT_HPP
#define TRELMOVANE_SRC_STORE_PREPARED_STATEMENT_HPP

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::detail {

class PreparedStatement {
 public:
  // Prepares `query` on `connection`, which must outlive this object. Throws
  // DatabaseError when the statement cannot be prepared or holds more than
  // one statement. The statement must only read: it runs without the turn
  // and the transaction that a write takes.
  PreparedStatement(database_connection::Connection& connection, std::string_view query);

  // Runs the statement with `params` bound, as Connection::execute binds
  // them, and returns its first row; none when it yields no row. Throws
  // DatabaseError when the number of values differs from the number of
  // placeholders or the statement fails.
  std::optional<Row> first_row(const database_connection::Params& params);

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const noexcept;
  };
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
  std::string path_;
};

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_STORE_PREPARED_STATEMENT_HPP
