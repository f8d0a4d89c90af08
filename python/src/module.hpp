// The parts of the extension module, one per library module, each filling
// its submodule (or, for the errors and the output, the package itself).
#ifndef TRELMOVANE_PYTHON_MODULE_HPP
#define TRELMOVANE_PYTHON_MODULE_HPP

#include "common.hpp"

namespace trelmovane::python {

void bind_errors(py::module_& module);
// Makes trelmovane.Node (node_class()), before the submodules that add to it.
void bind_node(py::module_& module);
void route_output_to_sys_stdout();
void route_log_to_logging();
void bind_locator(py::module_& module);
void bind_node_folder(py::module_& module);
void bind_database_connection(py::module_& module);
void bind_configuration(py::module_& module);
void bind_generate_database(py::module_& module);
void bind_database_query(py::module_& module);
void bind_rsa_helper(py::module_& module);
void bind_encryption(py::module_& module);
void bind_accept_swicharoo(py::module_& module);
void bind_address_registry(py::module_& module);
void bind_helpers(py::module_& module);

}  // namespace trelmovane::python

#endif  // TRELMOVANE_PYTHON_MODULE_HPP
