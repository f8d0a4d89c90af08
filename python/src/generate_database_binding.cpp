/*
 * Binds the creation of the node database, its default settings and indexes, and the start-up
 * check of the setup command. Operations on an existing Node are registered through on_node, while
 * creation in a plain folder goes directly on the module. Each of them runs its library call
 * without the GIL, either through without_gil inside a lambda or through a GilReleased call guard.
 */
#include <filesystem>
#include <string>
#include <trelmovane/store/generate_database.hpp>
#include <vector>

#include "module.hpp"

namespace trelmovane::python {

namespace {
struct Tag;
}  // namespace

void bind_generate_database(py::module_& module) {
  namespace m = generate_database;
  Functions<Tag> functions(module);
  functions.on_node(
      "create_software_database",
      [](const Node& node) { without_gil([&] { m::create_software_database(node); }); },
      "Creates the node database file with its tables node, data_owned, data_shared, finger, "
      "address, folder, rsa, configuration_string and configuration_int, then writes the default "
      "settings. Prints \"Creating database:\", \"Creating tables:\", \"Database created.\" and "
      "\"Default configuration values inserted, edit with -s.\". When the file exists already, "
      "raises FileExistsError. When no connection can be opened, or something that "
      "is no regular file stands at the name, prints a \"DatabaseError:\" line and \"There were "
      "errors.\" and returns having created nothing. The file is readable and writable by its "
      "owner only; it is built under a temporary name and takes its name only when complete. "
      "Releases the GIL.");
  // A new node is made on its folder, not on a Node: the submodule's function
  // only.
  module.def(
      "create_software_database",
      [](const std::filesystem::path& folder) {
        // pybind11 has already converted the argument to a C++ path, so no Python object is
        // touched while the GIL is released.
        without_gil([&] { m::create_software_database(folder); });
      },
      py::arg("folder"),
      "Creates the database of a new node in `folder`, as create_software_database() does in the "
      "program directory; Node(folder) then works on it. A relative `folder` lies below the "
      "working directory. Raises FileExistsError when the database exists already. Releases the "
      "GIL.");
  // The guard spans just the C++ call: pybind11 converts the arguments before it and the result
  // after it, both with the GIL held. That lets the library function be bound directly, without a
  // lambda.
  functions.on_node(
      "set_database_default_values", &m::set_database_default_values, py::call_guard<GilReleased>(),
      "Replaces every setting by the thirteen default rows, in one transaction: on failure "
      "the settings stay as they were. Prints \"The database does not yet exists.\" and "
      "does nothing when the database file is missing, and \"There were errors.\" when no "
      "connection can be opened.");
  functions.on_node("create_indexes", &m::create_indexes,
                    doc("generate_database::create_indexes", kOnNodeDatabase).c_str(),
                    py::call_guard<GilReleased>());
  functions.on_node(
      "run_startup_check",
      [](const Node& node, const std::vector<std::string>& arguments) {
        without_gil([&] {
          // The views point into the strings of `arguments`, which must therefore outlive the
          // check. That vector is a converted copy of the Python list, so another thread that
          // changes the list meanwhile does not affect them.
          const std::vector<std::string_view> views(arguments.begin(), arguments.end());
          m::run_startup_check(node, views);
        });
      },
      py::arg("arguments"),
      "The start-up check of the setup command: when the first argument (after the program "
      "name) is exactly \"--generate\" and the database file is missing, creates the database. "
      "No other argument is examined.");
}

}  // namespace trelmovane::python
