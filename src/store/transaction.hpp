// The store's one transaction type: a read or a write on one connection,
// rolled back when released unless committed.
#ifndef TRELMOVANE_SRC_STORE_TRANSACTION_HPP
#define TRELMOVANE_SRC_STORE_TRANSACTION_HPP

#include "store/open_database.hpp"
#include "trelmovane/store/database_connection.hpp"

namespace trelmovane::detail {

// Opened on `connection`, which must outlive it. A read transaction makes
// every statement run meanwhile read one state of the database; a write
// transaction first takes the writers' turn and SQLite's write lock, so that
// what the operation reads stays as it is until it writes (see
// database_connection.hpp). When the connection already has a transaction
// open (a write that a statement opened, say), the Transaction leaves it to
// its opener: commit() and release then do nothing.
class Transaction {
 public:
  using Kind = TransactionKind;

  // Throws DatabaseError "database is locked" when a write's turn or lock does
  // not come in time, and DatabaseError when SQLite refuses to begin.
  Transaction(database_connection::Connection& connection, Kind kind);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back what was not committed, and ends the writer's turn.
  ~Transaction();

  // Makes the transaction last (a read just ends), and ends the writer's
  // turn. Throws DatabaseError on failure; the transaction is then rolled
  // back on release.
  void commit();

 private:
  OpenDatabase* database_;
  bool open_;
};

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_STORE_TRANSACTION_HPP
