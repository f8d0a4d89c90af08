// A read statement prepared once on a connection and run again with new
// values: the per-item lookups of a listing are prepared once and re-bound for
// every item. It binds and reads columns as every other statement of the
// library does (database_connection.hpp), and fails the same way.
#ifndef TRELMOVANE_SRC_STORE_STATEMENT_HPP
#define TRELMOVANE_SRC_STORE_STATEMENT_HPP

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::detail {

// Prepared on `connection`, which must outlive it. Not to be used by two
// threads at once (nor is its connection).
//
// A statement stays where its last run left it until it runs again, is reset
// or is released: while it sits on a row it keeps SQLite's read transaction
// open, so that every statement of the connection reads the same database
// (see database_query::Reading). Reading to the end, reset() or releasing it
// lets the transaction go when no other statement holds it.
class Statement {
 public:
  // Throws DatabaseError when `text` cannot be prepared or holds more than one
  // statement, and std::invalid_argument when it would write: only reads are
  // run again this way.
  Statement(database_connection::Connection& connection, std::string_view text);
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();

  // Runs the statement from its start with `values` bound to its placeholders
  // in order, up to its first row; true when there is one. Throws
  // DatabaseError when the number of values differs from the number of
  // placeholders or when the statement fails.
  bool run(std::initializer_list<Value> values = {});
  bool run(std::span<const Value> values);

  // Steps to the next row; true when there is one. Throws DatabaseError.
  bool next();

  bool has_row() const noexcept { return has_row_; }

  // The value in `column` of the current row (0 is the first column). Only
  // while has_row().
  Value column(int column) const;

  // Every column of the current row. Only while has_row().
  Row row() const;

  // The integer in `column` of the current row; none for NULL and for any
  // other type. Only while has_row().
  std::optional<std::int64_t> integer(int column) const;

  // Ends the run: the statement no longer holds the read transaction.
  void reset() noexcept;

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const noexcept;
  };
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
  const database_connection::Connection* connection_;
  bool has_row_ = false;
};

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_STORE_STATEMENT_HPP
