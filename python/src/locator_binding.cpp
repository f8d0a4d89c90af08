#include <trelmovane/node_folder.hpp>

#include "module.hpp"

namespace trelmovane::python {

void bind_locator(py::module_& module) {
  // locator's old names, for the operations of node_folder.
  namespace m = node_folder;
  module.def("module_path", &m::program_directory,
             "node_folder.program_directory: the directory of the running executable, or the one "
             "given to set_module_path.");
  module.def("set_module_path", &m::set_program_directory, py::arg("directory"),
             "node_folder.set_program_directory: makes `directory` the program directory for "
             "every later call; an empty path restores the executable's.");
  module.def("create_path", &m::in_program_directory, py::arg("local_path"),
             "node_folder.in_program_directory: the program directory joined with `local_path`, "
             "every backslash then a forward slash:\n"
             "  create_path(\"data/local/\") => \"<program directory>/data/local/\"");
}

}  // namespace trelmovane::python
