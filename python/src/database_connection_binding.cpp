#include <memory>
#include <mutex>
#include <trelmovane/node_folder.hpp>
#include <trelmovane/store/database_connection.hpp>

#include "module.hpp"

namespace trelmovane::python {
namespace {

namespace m = database_connection;

// A connection shared by the Python objects that use it: the connection and
// the result sets read through it. One call at a time uses it, whichever
// thread makes it; the GIL is released before the turn is taken, so that a
// call that waits lets the others run.
struct SharedConnection {
  explicit SharedConnection(m::Connection opened) : connection(std::move(opened)) {}
  m::Connection connection;
  std::mutex in_use;
};

struct SharedResultSet {
  SharedResultSet(std::shared_ptr<SharedConnection> owner_, m::ResultSet rows_)
      : owner(std::move(owner_)), rows(std::move(rows_)) {}
  // Declared first, so that the statement is finalized before its connection closes.
  std::shared_ptr<SharedConnection> owner;
  m::ResultSet rows;
  std::mutex in_use;
};

std::optional<std::shared_ptr<SharedConnection>> shared(std::optional<m::Connection> opened) {
  if (!opened) return std::nullopt;
  return std::make_shared<SharedConnection>(std::move(*opened));
}

// Runs `work` on the result set, without the GIL, on its own turn.
template <class Work>
auto on_rows(SharedResultSet& results, Work work) {
  return without_gil([&] {
    std::lock_guard turn(results.in_use);
    std::unique_lock<std::mutex> connection_turn;
    if (results.owner) connection_turn = std::unique_lock(results.owner->in_use);
    return work(results.rows);
  });
}

}  // namespace

void bind_database_connection(py::module_& module) {
  py::class_<SharedResultSet, std::shared_ptr<SharedResultSet>>(
      module, "ResultSet",
      "The rows of one statement, read in the order SQLite yields them, each a tuple. The "
      "statement has run up to its first row when the result set is handed out. Raises "
      "DatabaseError when reading further rows fails.")
      .def(
          "fetch_one",
          [](SharedResultSet& results) -> py::object {
            std::optional<Row> row =
                on_rows(results, [](m::ResultSet& rows) { return rows.fetch_one(); });
            if (!row) return py::none();
            return to_tuple(*row);
          },
          "The next row, or None when all rows have been read.")
      .def(
          "fetch_all",
          [](SharedResultSet& results) {
            return to_list(on_rows(results, [](m::ResultSet& rows) { return rows.fetch_all(); }));
          },
          "Every row not read yet; empty when there is none.");

  py::class_<SharedConnection, std::shared_ptr<SharedConnection>>(
      module, "Connection",
      "An open SQLite connection to one database file; released (rolling back what was not "
      "committed) when its last reference goes. Calls on one connection take turns.")
      .def(
          "execute",
          [](const std::shared_ptr<SharedConnection>& self, std::string_view query,
             const m::Params& extra_data) {
            m::ResultSet rows = without_gil([&] {
              std::lock_guard turn(self->in_use);
              return self->connection.execute(query, extra_data);
            });
            return std::make_shared<SharedResultSet>(self, std::move(rows));
          },
          py::arg("query"), py::arg("extra_data") = m::Params{},
          "Runs `query` once with `extra_data` bound, and returns its rows for reading. A write "
          "opens a transaction first. Raises DatabaseError when the statement cannot be prepared "
          "or run, when it holds more than one statement, or when the number of values differs "
          "from the number of placeholders.")
      .def(
          "begin_write",
          [](SharedConnection& self) {
            without_gil([&] {
              std::lock_guard turn(self.in_use);
              self.connection.begin_write();
            });
          },
          "Opens a write transaction now, unless one is open already: waits for this "
          "connection's turn among the writers of the node database, then takes SQLite's write "
          "lock. Raises DatabaseError \"database is locked\" when the turn or the lock does not "
          "come in time (five seconds each). Releases the GIL.")
      .def(
          "commit",
          [](SharedConnection& self) {
            without_gil([&] {
              std::lock_guard turn(self.in_use);
              self.connection.commit();
            });
          },
          "Commits the open transaction, if any, and ends the writer's turn. Raises "
          "DatabaseError on failure; the transaction and the turn then last until the connection "
          "is released.")
      .def_property_readonly(
          "path", [](const SharedConnection& self) { return self.connection.path(); },
          "The file this connection is open on.");

  module.def("get_database_file_path", &node_folder::database_file_path,
             "The path of the node database, \"trelmovane.db\" in the program directory.");
  module.def("database_exists", &m::database_exists,
             "True when the node database path names a regular file (a symbolic link to a regular "
             "file counts); False for nothing, a directory or any other object.");
  module.def(
      "get_connection",
      [](bool checkifexisting, std::optional<std::string> database_file_path) {
        return shared(
            without_gil([&] { return m::get_connection(checkifexisting, database_file_path); }));
      },
      py::arg("checkifexisting") = true, py::arg("database_file_path") = py::none(),
      "Opens a connection.\n"
      " - Without `database_file_path`: the node database. When `checkifexisting` is true and the "
      "file does not exist, raises FileNotFoundError (the C++ library ends the process with "
      "status -2 there).\n"
      " - With `database_file_path`: that path relative to the program directory (an absolute "
      "path stays as it is); no existence test is made.\n"
      "SQLite creates an empty database file where none exists. When the connection cannot be "
      "opened, prints one line naming the DatabaseError and returns None.");
  module.def(
      "get_connection_without_links",
      [](std::string_view database_file_path) {
        return shared(
            without_gil([&] { return m::get_connection_without_links(database_file_path); }));
      },
      py::arg("database_file_path"),
      "Opens `database_file_path` as get_connection(False, database_file_path) does, except that "
      "a path passing through a symbolic link is not opened: the line naming the DatabaseError "
      "is printed and None returned.");
  module.def(
      "open_node_database",
      [] { return std::make_shared<SharedConnection>(without_gil(&m::open_node_database)); },
      "Opens the node database; raises FileNotFoundError when it is missing and DatabaseError "
      "where get_connection() would return None.");
  module.def(
      "execute",
      [](std::string_view query, const m::Params& extra_data) {
        m::ResultSet rows = without_gil([&] { return m::execute(query, extra_data); });
        return std::make_shared<SharedResultSet>(nullptr, std::move(rows));
      },
      py::arg("query"), py::arg("extra_data") = m::Params{},
      doc("database_connection::execute", kOnNodeDatabase).c_str());
  module.def("update", on_node_database<&m::update>, py::arg("query"),
             py::arg("extra_data") = m::Params{},
             doc("database_connection::update", kOnNodeDatabase).c_str());
  module.def("insert", on_node_database<&m::insert>, py::arg("query"),
             py::arg("extra_data") = m::Params{},
             doc("database_connection::insert", kOnNodeDatabase).c_str());
  module.def("query_one", on_node_database<&m::query_one>, py::arg("query"),
             py::arg("extra_data") = m::Params{},
             doc("database_connection::query_one", kOnNodeDatabase).c_str());
  module.def(
      "query_all",
      [](std::string_view query, const m::Params& extra_data) {
        return to_list(without_gil([&] { return m::query_all(query, extra_data); }));
      },
      py::arg("query"), py::arg("extra_data") = m::Params{},
      doc("database_connection::query_all", kOnNodeDatabase).c_str());
}

}  // namespace trelmovane::python
