// The store's one statement class: every statement of the library, and every
// statement a caller runs through database_connection::execute, is one of
// these. It binds and reads columns as database_connection.hpp describes, and
// fails the same way.
#ifndef TRELMOVANE_SRC_STORE_STATEMENT_HPP
#define TRELMOVANE_SRC_STORE_STATEMENT_HPP

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "store/open_database.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/types.hpp"

namespace trelmovane::detail {

// Prepared on `connection`, which must outlive it; the connection keeps its
// statements prepared, so that a text prepared once is taken again from there
// (reset, with nothing bound) and given back when the statement is released.
// Not to be used by two threads at once (nor is its connection).
//
// A statement that writes (SQLite's answer: it is not read-only and changes
// rows of a table) opens a write transaction on its connection before it runs,
// unless one is open: only commit() on the connection or a committed
// Transaction makes it last. Schema statements (CREATE TABLE...) and reads run
// in the connection's open transaction, or on their own.
//
// A statement stays where its last run left it until it runs again, is reset
// or is released: while it sits on a row it keeps SQLite's read open (read to
// the end or reset it to let the read go, unless a Transaction holds it).
class Statement {
 public:
  // Throws DatabaseError when `text` cannot be prepared or holds more than one
  // statement. A text that holds none (blank, or only comments) runs to no
  // row.
  Statement(database_connection::Connection& connection, std::string_view text);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Whether running it opens a write transaction (see above).
  bool writes() const noexcept { return prepared_.writes; }

  // Runs the statement from its start with `values` bound to its placeholders
  // in order, up to its first row; true when there is one. Throws
  // DatabaseError when the number of values differs from the number of
  // placeholders (before any transaction is opened), when the write
  // transaction cannot be opened, or when the statement fails.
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

  // Ends the run: the statement no longer holds a read.
  void reset() noexcept;

 private:
  void give_back() noexcept;

  OpenDatabase* database_;
  PreparedStatement prepared_;
  bool has_row_ = false;
};

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_STORE_STATEMENT_HPP
