#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <trelmovane/errors.hpp>
#include <trelmovane/node_folder.hpp>
#include <trelmovane/store/database_connection.hpp>

#include "module.hpp"

namespace trelmovane::python {
namespace {

namespace m = database_connection;

struct SharedResultSet;

// A connection shared by the Python objects that use it: the connection and
// the result sets read through it. SQLite's handle is opened without SQLite's
// own mutex, so every use of it, the finalizing of a result set's statement
// included, takes the connection's turn (`in_use`), whichever thread makes it;
// the GIL is released before the turn is waited for, so that a use that waits
// lets the others run.
struct SharedConnection {
  explicit SharedConnection(m::Connection opened)
      : connection(std::move(opened)), path(connection->path()) {}
  SharedConnection(const SharedConnection&) = delete;
  SharedConnection& operator=(const SharedConnection&) = delete;
  // The last reference goes with the GIL held; closing may wait for the disk.
  ~SharedConnection() {
    const GilReleased released;
    connection.reset();
  }

  // The open connection; throws DatabaseError once it is closed. The caller
  // holds the turn.
  m::Connection& open() {
    if (!connection) throw DatabaseError(SQLITE_MISUSE, kClosed, path);
    return *connection;
  }
  // Finalizes the statements of the result sets still read through it, so
  // that closing rolls back and lets SQLite's locks go now, and closes it. The
  // caller holds the turn.
  void close();

  static constexpr const char* kClosed = "cannot operate on a closed connection";
  std::optional<m::Connection> connection;  // none once closed
  const std::string path;
  std::mutex in_use;
  std::set<SharedResultSet*> result_sets;  // those whose statements are open; under the turn
};

// The rows of one statement. One read through the connection `owner` takes its
// turn; a result set of the module's own execute() owns its connection, and
// takes a turn of its own.
struct SharedResultSet {
  // Made on the owner's turn.
  SharedResultSet(std::shared_ptr<SharedConnection> owner_, m::ResultSet rows_)
      : owner(std::move(owner_)), rows(std::move(rows_)) {
    if (owner) owner->result_sets.insert(this);
  }
  SharedResultSet(const SharedResultSet&) = delete;
  SharedResultSet& operator=(const SharedResultSet&) = delete;
  // Destroyed with the GIL held (by Python), maybe while another thread uses
  // the connection: the statement is finalized on the connection's turn.
  ~SharedResultSet() {
    const GilReleased released;
    const std::lock_guard turn_held(turn());
    rows.reset();
    if (owner) owner->result_sets.erase(this);
  }

  std::mutex& turn() { return owner ? owner->in_use : own_turn; }

  // Declared first, so that the statement is finalized before its connection closes.
  std::shared_ptr<SharedConnection> owner;
  std::optional<m::ResultSet> rows;  // none once the owner has closed
  std::mutex own_turn;
};

void SharedConnection::close() {
  for (SharedResultSet* results : result_sets) results->rows.reset();
  result_sets.clear();
  connection.reset();
}

std::optional<std::shared_ptr<SharedConnection>> shared(std::optional<m::Connection> opened) {
  if (!opened) return std::nullopt;
  return std::make_shared<SharedConnection>(std::move(*opened));
}

// Runs `work` on the open connection, without the GIL, on its turn.
template <class Work>
auto on_connection(SharedConnection& shared, Work work) {
  return without_gil([&] {
    const std::lock_guard turn(shared.in_use);
    return work(shared.open());
  });
}

// Runs `work` on the result set's rows, without the GIL, on its turn.
template <class Work>
auto on_rows(SharedResultSet& results, Work work) {
  return without_gil([&] {
    const std::lock_guard turn(results.turn());
    if (!results.rows)
      throw DatabaseError(SQLITE_MISUSE, SharedConnection::kClosed, results.owner->path);
    return work(*results.rows);
  });
}

void close(SharedConnection& shared) {
  without_gil([&] {
    const std::lock_guard turn(shared.in_use);
    shared.close();
  });
}

std::optional<Row> fetch_one(SharedResultSet& results) {
  return on_rows(results, [](m::ResultSet& rows) { return rows.fetch_one(); });
}

struct Tag;

}  // namespace

void bind_database_connection(py::module_& module) {
  using Release = py::call_guard<GilReleased>;
  py::class_<SharedResultSet, std::shared_ptr<SharedResultSet>>(
      module, "ResultSet",
      "The rows of one statement, read in the order SQLite yields them, each a tuple; iterating "
      "over it yields the rows not read yet, one at a time, as they are read. The statement has "
      "run up to its first row when the result set is handed out. Raises DatabaseError when "
      "reading further rows fails, and once its connection is closed.")
      .def(
          "fetch_one",
          [](SharedResultSet& results) -> py::object {
            std::optional<Row> row = fetch_one(results);
            if (!row) return py::none();
            return to_tuple(*row);
          },
          "The next row, or None when all rows have been read.")
      .def(
          "fetch_all",
          [](SharedResultSet& results) {
            return to_list(on_rows(results, [](m::ResultSet& rows) { return rows.fetch_all(); }));
          },
          "Every row not read yet; empty when there is none.")
      .def(
          "__iter__", [](py::object self) { return self; }, "The result set itself.")
      .def(
          "__next__",
          [](SharedResultSet& results) {
            std::optional<Row> row = fetch_one(results);
            if (!row) throw py::stop_iteration();
            return to_tuple(*row);
          },
          "The next row; raises StopIteration when all rows have been read.");

  py::class_<SharedConnection, std::shared_ptr<SharedConnection>>(
      module, "Connection",
      "An open SQLite connection to one database file; closed by close(), at the end of a `with` "
      "block, or when its last reference goes, rolling back what was not committed. Calls on "
      "one connection take turns, also from several threads.")
      .def(
          "execute",
          [](const std::shared_ptr<SharedConnection>& self, std::string_view query,
             const m::Params& extra_data) {
            return on_connection(*self, [&](m::Connection& connection) {
              return std::make_shared<SharedResultSet>(self, connection.execute(query, extra_data));
            });
          },
          py::arg("query"), py::arg("extra_data") = m::Params{},
          "Runs `query` once with `extra_data` bound, and returns its rows for reading. A write "
          "opens a transaction first. Raises DatabaseError when the statement cannot be prepared "
          "or run, when it holds more than one statement, or when the number of values differs "
          "from the number of placeholders.")
      .def(
          "begin_write",
          [](SharedConnection& self) {
            on_connection(self, [](m::Connection& connection) { connection.begin_write(); });
          },
          "Opens a write transaction now, unless one is open already: waits for this "
          "connection's turn among the writers of the node database, then takes SQLite's write "
          "lock. Raises DatabaseError \"database is locked\" when the turn or the lock does not "
          "come in time (five seconds each). Releases the GIL.")
      .def(
          "commit",
          [](SharedConnection& self) {
            on_connection(self, [](m::Connection& connection) { connection.commit(); });
          },
          "Commits the open transaction, if any, and ends the writer's turn. Raises "
          "DatabaseError on failure; the transaction and the turn then last until the connection "
          "is closed.")
      .def("close", &close,
           "Closes the connection now, rolling back what was not committed and ending the "
           "writer's turn; its result sets are closed with it. Closing a closed connection does "
           "nothing; any other use of it, or of its result sets, then raises DatabaseError "
           "\"cannot operate on a closed connection\". Releases the GIL.")
      .def(
          "__enter__", [](py::object self) { return self; }, "The connection itself.")
      .def(
          "__exit__", [](SharedConnection& self, const py::args&) { close(self); },
          "Closes the connection as close() does, also when the block raised: what was not "
          "committed is rolled back. The exception, if any, goes on.")
      .def_property_readonly(
          "path", [](const SharedConnection& self) { return self.path; },
          "The file this connection is open on (also once closed).");

  Functions<Tag> functions(module);
  functions.on_node("get_database_file_path", &node_folder::database_file_path,
                    "The path of the node database, \"trelmovane.db\" in the program directory.");
  functions.on_node(
      "database_exists", &m::database_exists,
      "True when the node database path names a regular file (a symbolic link to a regular "
      "file counts); False for nothing, a directory or any other object.");
  functions.on_node(
      "get_connection",
      [](const Node& node, bool checkifexisting, std::optional<std::string> database_file_path) {
        return shared(without_gil(
            [&] { return m::get_connection(node, checkifexisting, database_file_path); }));
      },
      py::arg("checkifexisting") = true, py::arg("database_file_path") = py::none(),
      "Opens a connection.\n"
      " - Without `database_file_path`: the node database. When `checkifexisting` is true and the "
      "file does not exist, raises FileNotFoundError.\n"
      " - With `database_file_path`: that path relative to the program directory (an absolute "
      "path stays as it is); no existence test is made.\n"
      "SQLite creates an empty database file where none exists. When the connection cannot be "
      "opened, prints one line naming the DatabaseError and returns None.");
  functions.on_node(
      "get_connection_without_links",
      [](const Node& node, std::string_view database_file_path) {
        return shared(
            without_gil([&] { return m::get_connection_without_links(node, database_file_path); }));
      },
      py::arg("database_file_path"),
      "Opens `database_file_path` as get_connection(False, database_file_path) does, except that "
      "a path passing through a symbolic link is not opened: the line naming the DatabaseError "
      "is printed and None returned.");
  functions.on_node(
      "open_node_database",
      [](const Node& node) {
        return std::make_shared<SharedConnection>(
            without_gil([&] { return m::open_node_database(node); }));
      },
      "Opens the node database; raises FileNotFoundError when it is missing and DatabaseError "
      "where get_connection() would return None.");
  functions.on_node(
      "execute",
      [](const Node& node, std::string_view query, const m::Params& extra_data) {
        m::ResultSet rows = without_gil([&] { return m::execute(node, query, extra_data); });
        return std::make_shared<SharedResultSet>(nullptr, std::move(rows));
      },
      py::arg("query"), py::arg("extra_data") = m::Params{},
      doc("database_connection::execute", kOnNodeDatabase).c_str());
  functions.on_node("update", &m::update, py::arg("query"), py::arg("extra_data") = m::Params{},
                    doc("database_connection::update", kOnNodeDatabase).c_str(), Release());
  functions.on_node("insert", &m::insert, py::arg("query"), py::arg("extra_data") = m::Params{},
                    doc("database_connection::insert", kOnNodeDatabase).c_str(), Release());
  functions.on_node("query_one", &m::query_one, py::arg("query"),
                    py::arg("extra_data") = m::Params{},
                    doc("database_connection::query_one", kOnNodeDatabase).c_str(), Release());
  functions.on_node(
      "query_all",
      [](const Node& node, std::string_view query, const m::Params& extra_data) {
        return to_list(without_gil([&] { return m::query_all(node, query, extra_data); }));
      },
      py::arg("query"), py::arg("extra_data") = m::Params{},
      doc("database_connection::query_all", kOnNodeDatabase).c_str());
}

}  // namespace trelmovane::python
