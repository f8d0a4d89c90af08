/*
 * Defines the Python class Node and keeps a reference to it for the binding code that runs later.
 * bind_node() has to run before node_class(), which dereferences the stored pointer without
 * testing it. Both directory properties become str through path_text(), and close() and the end of
 * a with-block both reach Node::close().
 */
#include <filesystem>
#include <trelmovane/node.hpp>

#include "module.hpp"

namespace trelmovane::python {
namespace {

// Kept for the life of the process, as the record types are.
py::object* node_type = nullptr;

// A path as os.fsdecode() gives it.
py::str path_text(const std::filesystem::path& path) {
  const std::string& native = path.native();
  // The call returns a new reference, which reinterpret_steal takes over without counting it
  // again. On POSIX, bytes that the file system encoding cannot decode become lone surrogates, so
  // os.fsencode() gives the same path back.
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeFSDefaultAndSize(native.data(), static_cast<Py_ssize_t>(native.size())));
}

}  // namespace

py::object node_class() { return *node_type; }

void bind_node(py::module_& module) {
  namespace fs = std::filesystem;
  py::class_<Node> node(
      module, "Node",
      "One node, made from its folder: each submodule of the package is an attribute of it, "
      "with the same functions, working on this node's files (node.database_query.get_node_data(7), "
      "node.configuration.get_integer_setting(\"port\")). The module-level functions work on the "
      "default node: the program directory and the working directory. Several nodes may be used "
      "at once, from any threads; none of them changes a directory of the process. A context "
      "manager: the with-block ends with close().");
  // The number of arguments picks the constructor. __exit__ takes its arguments by reference and
  // leaves them alone, because a copy would change reference counts without the interpreter lock;
  // it returns None, which lets an exception go on.
  node.def(py::init<const fs::path&>(), py::arg("folder"),
           "The node in `folder`, both its program directory (the node database) and its working "
           "directory (the key files, trans/ and data/). A relative `folder` is made absolute "
           "now. Raises FileNotFoundError, naming the database file, when the folder holds no "
           "node database.")
      .def(py::init<const fs::path&, const fs::path&>(), py::arg("program_directory"),
           py::arg("working_directory"),
           "The node whose database lies in `program_directory` and whose key files, trans/ and "
           "data/ lie in `working_directory`; both made absolute now. Raises FileNotFoundError "
           "as Node(folder) does.")
      .def_property_readonly(
          "program_directory", [](const Node& self) { return path_text(self.program_directory()); },
          "The folder of the node database, absolute.")
      .def_property_readonly(
          "working_directory", [](const Node& self) { return path_text(self.working_directory()); },
          "The folder of the key files, trans/ and data/, absolute.")
      .def("close", &Node::close, py::call_guard<GilReleased>(),
           "Releases whatever the node keeps open between calls (connections to its database), "
           "for every copy of it; the node stays usable and a later call opens what it needs "
           "again. Releases the GIL.")
      .def(
          "__enter__", [](py::object self) { return self; }, "The node itself.")
      .def(
          "__exit__", [](Node& self, const py::args&) { self.close(); },
          py::call_guard<GilReleased>(),
          "Closes the node as close() does, also when the block raised. The exception, if any, "
          "goes on.");
  // On the heap and never deleted: a static py::object would drop its reference at process exit,
  // when the interpreter may already be gone.
  node_type = new py::object(node);
}

}  // namespace trelmovane::python
