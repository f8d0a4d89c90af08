// The lines that the library prints go to Python's sys.stdout, so that
// contextlib.redirect_stdout and pytest's capture see them in order with
// what Python prints.
#include <cerrno>
#include <string_view>

#include "detail/console.hpp"
#include "module.hpp"

namespace trelmovane::python {
namespace {

bool write_to_sys_stdout(std::string_view whole_line) {
  py::gil_scoped_acquire gil;
  try {
    const py::object out = py::module_::import("sys").attr("stdout");
    if (out.is_none()) return true;  // as print() does without an output
    const py::str text = py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
        whole_line.data(), static_cast<Py_ssize_t>(whole_line.size()), "replace"));
    out.attr("write")(text);
    out.attr("flush")();
    return true;
  } catch (py::error_already_set& error) {
    error.discard_as_unraisable("trelmovane: writing a line to sys.stdout");
    errno = EIO;
    return false;
  }
}

}  // namespace

void route_output_to_sys_stdout() {
  detail::set_line_sink(&write_to_sys_stdout);
  // After the interpreter has gone, nothing can be written through it.
  py::module_::import("atexit").attr("register")(
      py::cpp_function([] { detail::set_line_sink(nullptr); }));
}

}  // namespace trelmovane::python
