#include <trelmovane/node_folder.hpp>

#include "module.hpp"
#include "platform/platform.hpp"

namespace trelmovane::python {

namespace {
struct Tag;
}  // namespace

void bind_locator(py::module_& module) {
  // locator's old names, for the operations of node_folder.
  namespace m = node_folder;
  Functions<Tag> functions(module);
  functions.on_node(
      "module_path", [](const Node& node) { return platform::utf8_of(node.program_directory()); },
      "node_folder.program_directory: the directory of the running executable, or the one "
      "given to set_module_path.");
  // The default node's only: a Node's directories are fixed when it is made.
  module.def("set_module_path", &m::set_program_directory, py::arg("directory"),
             "node_folder.set_program_directory: makes `directory` the program directory for "
             "every later call; an empty path restores the executable's.");
  functions.on_node(
      "create_path", &m::in_program_directory, py::arg("local_path"),
      "node_folder.in_program_directory: the program directory joined with `local_path`, "
      "every backslash then a forward slash:\n"
      "  create_path(\"data/local/\") => \"<program directory>/data/local/\"");
}

}  // namespace trelmovane::python
