/*
 * Assembles the extension module at import. Error translation, output and logging routes and the
 * exit wait are set up first, then the shared record type and Node, and last one submodule per
 * library module, each filled by its own bind function. The order of the early steps matters.
 */
#include "module.hpp"

#include <trelmovane/host.hpp>

// The name must match that of the built extension, because Python looks up the init function by
// it. An exception leaving this body makes the import fail with ImportError.
PYBIND11_MODULE(_trelmovane, module) {
  namespace python = trelmovane::python;
  module.doc() =
      "The Trelmovane node library: one submodule per library module, each operation under the "
      "name and with the contract of the C++ header.";
  // The project's one version, given by CMake.
  module.attr("__version__") = TRELMOVANE_VERSION;
  // Comes before fatal conditions are switched to raising, so that their exceptions find a
  // registered translator.
  python::bind_errors(module);
  // A Python caller meets an exception where the library would end the
  // interpreter.
  trelmovane::host::set_fatal_conditions(trelmovane::host::FatalConditions::raise);
  // atexit runs its callbacks in reverse order of registration, so moving this below
  // take_part_in_interpreter_exit would swap the two at exit.
  python::route_output_to_sys_stdout();
  python::route_log_to_logging();
  // Registered after the output's own exit callback, so that it runs first:
  // calls still on their way back may print.
  python::take_part_in_interpreter_exit();
  python::make_record_type<trelmovane::AddressEntry>(module);
  // Precedes the submodules, whose on_node functions take a Node.
  python::bind_node(module);
  // def_submodule creates the submodule and sets it as an attribute of the parent, then `bind`
  // fills it.
  auto submodule = [&module](const char* name, const char* doc, auto bind) {
    pybind11::module_ part = module.def_submodule(name, doc);
    bind(part);
  };
  submodule("locator", "Where the node's program files live.", python::bind_locator);
  submodule("node_folder", "Every file and folder of a node, and the sizes of its stored data.",
            python::bind_node_folder);
  submodule("database_connection", "The node database: connections and statement operations.",
            python::bind_database_connection);
  submodule("configuration", "The node's settings.", python::bind_configuration);
  submodule("generate_database", "Creation of the node database and its default settings.",
            python::bind_generate_database);
  submodule("database_query", "The node's queries over its database.", python::bind_database_query);
  submodule("rsa_helper", "The node's RSA keys and its public-key operations.",
            python::bind_rsa_helper);
  submodule("encryption", "The data cipher of owned data files: AES in counter mode.",
            python::bind_encryption);
  submodule("accept_swicharoo", "Storage accounting, the swap policy and the swap candidate.",
            python::bind_accept_swicharoo);
  submodule("address_registry", "Address translation files.", python::bind_address_registry);
  submodule("helpers", "Public address discovery, gzip and the size text.", python::bind_helpers);
}
