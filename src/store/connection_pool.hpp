// The connections that a node keeps open to its database between calls.
#ifndef TRELMOVANE_SRC_STORE_CONNECTION_POOL_HPP
#define TRELMOVANE_SRC_STORE_CONNECTION_POOL_HPP

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "store/open_database.hpp"
#include "trelmovane/store/database_connection.hpp"

namespace trelmovane::detail {

// Idle connections to node database files, kept between calls with their
// prepared statements, so that a call costs a statement and not an open.
// Safe to use from several threads at once.
//
//  - A connection handed out by connect() comes back when it is released:
//    rolled back and with its writer's turn ended first, so that no
//    transaction and no lock is held between calls. Another process's write
//    is seen by the next call, as on a new connection.
//  - connect() takes an idle connection only when it was opened on the same
//    path and the path still leads to the same file (device and file number):
//    a database removed, renamed or replaced since is noticed, its idle
//    connections are closed, and the call opens the path as a new connection
//    would (the missing-database condition, or the new file).
//  - A forked child never uses nor closes a connection of its parent: it
//    leaves them open and untouched (closing one would act on the parent's
//    locks and journal) and opens its own.
//  - File descriptors stay bounded: at most `most_idle` connections wait;
//    connections in use at once beyond that are closed when released. Where
//    the system keeps open files from being renamed or removed (Windows), no
//    connection waits at all (platform::idle_open_file_lifetime).
//  - Connections still in use when the pool ends are closed when released.
class ConnectionPool {
 public:
  static constexpr std::size_t kMostIdle = 4;

  explicit ConnectionPool(std::size_t most_idle = kMostIdle);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  // Closes the idle connections (see close()).
  ~ConnectionPool();

  // A connection to the database file `path` (UTF-8), which writers reach in
  // turns: an idle one (see above), or a new one opened as
  // database_connection::get_connection opens the node database. When the
  // file `must_exist` and cannot be opened because it does not exist, the
  // missing-database condition ends the call (detail::end_with). Without
  // `must_exist`, SQLite creates an empty database where none is. Prints the
  // line naming the DatabaseError and returns none when the connection cannot
  // be opened otherwise.
  std::optional<database_connection::Connection> connect(const std::string& path, bool must_exist);

  // Closes every idle connection now (a forked child leaves its parent's
  // open). Connections in use are closed when released. The pool stays
  // usable.
  void close() noexcept;

  // Where a connection released by its holder goes: back to its pool when
  // it may wait there, otherwise closed (or, in a forked child, left open).
  static void release(std::unique_ptr<OpenDatabase> database) noexcept;

 private:
  std::unique_ptr<OpenDatabase> take(const std::string& path,
                                     const std::optional<platform::FileIdentity>& file);

  std::shared_ptr<IdleConnections> idle_;
};

// The pool of the default node (the program directory's database), used by
// every operation that is not given a node. It lives until the process ends,
// where the system closes its files: threads still inside the library then
// never find it gone.
ConnectionPool& default_connection_pool();

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_STORE_CONNECTION_POOL_HPP
