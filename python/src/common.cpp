/*
 * Implements the conversions that the binding sources share: docstrings, named tuple types for
 * records, and rows, address maps and single SQL values. Record types are kept in one process-wide
 * map by name; make_record_type fills it and the casters read it through record_type, so a type
 * must be made before its first record is converted. Rows pass value by value through the Value
 * caster at the end.
 */
#include "common.hpp"

#include <map>

namespace trelmovane::python {
namespace {

// The record types live as long as the process: the interpreter may drop
// the module's own reference at exit, after which nothing converts any more.
std::map<std::string, py::object*>& record_types() {
  // Neither the map nor the objects in it are destroyed, so no reference is dropped after the
  // interpreter has shut down.
  static auto* types = new std::map<std::string, py::object*>();
  return *types;
}

}  // namespace

// The blank line goes in only between two texts: with an empty contract the result is the note
// alone.
std::string doc(const char* name, const char* python_note) {
  std::string text = contract(name);
  if (python_note != nullptr) text.append(text.empty() ? "" : "\n\n").append(python_note);
  return text;
}

// Throws std::out_of_range for a name that make_record_type has not seen.
py::object record_type(const char* name) { return *record_types().at(name); }

// The name alone is the key across all submodules, so two records must not share one. __module__
// is set by hand because namedtuple would otherwise take it from the calling Python frame, and
// pickle finds the type through it.
void make_record_type(py::module_& module, const char* name, std::span<const char* const> fields) {
  py::list names;
  for (const char* field : fields) names.append(field);
  py::object type = py::module_::import("collections").attr("namedtuple")(name, names);
  type.attr("__module__") = module.attr("__name__");
  module.attr(name) = type;
  record_types()[name] = new py::object(type);
}

py::tuple to_tuple(const Row& row) {
  py::tuple tuple(row.size());
  for (std::size_t i = 0; i < row.size(); ++i) tuple[i] = py::cast(row[i]);
  return tuple;
}

py::list to_list(const std::vector<Row>& rows) {
  py::list list;
  for (const Row& row : rows) list.append(to_tuple(row));
  return list;
}

// A Python dict keeps insertion order, so the entries stay in the order of the map.
py::dict to_dict(const AddressMap& map) {
  py::dict dict;
  for (const auto& [key, entry] : map) dict[py::str(key)] = py::cast(entry);
  return dict;
}

}  // namespace trelmovane::python

namespace pybind11::detail {

// Returning false lets pybind11 try another overload or raise TypeError; throwing ends the call at
// once. A bool is stored as an integer, True as 1.
bool type_caster<trelmovane::Value>::load(handle source, bool) {
  PyObject* object = source.ptr();
  if (object == Py_None) {
    value = std::monostate{};
  } else if (PyBool_Check(object) || PyLong_Check(object)) {
    int overflow = 0;
    // On overflow the call returns -1, which is also a valid number, so only the flag tells them
    // apart: 2**63 sets it, 2**63 - 1 does not.
    const long long number = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow != 0) {
      // No other type could take it: say why rather than that the type is wrong.
      PyErr_SetString(PyExc_OverflowError, "an SQL integer must fit in 64 bits");
      throw error_already_set();
    }
    value = static_cast<std::int64_t>(number);
  } else if (PyFloat_Check(object)) {
    value = PyFloat_AsDouble(object);
  } else if (PyUnicode_Check(object)) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(object, &size);
    if (text == nullptr) {
      // A str with a lone surrogate has no UTF-8 form; the error set for it must not stay pending
      // when false is returned.
      PyErr_Clear();
      return false;
    }
    value = std::string(text, static_cast<std::size_t>(size));
  } else {
    BufferView buffer;
    if (!buffer.load(source)) return false;
    // Copies the bytes, since the view is released when this block ends.
    value = trelmovane::Bytes(buffer.bytes().begin(), buffer.bytes().end());
  }
  return true;
}

handle type_caster<trelmovane::Value>::cast(const trelmovane::Value& value, return_value_policy,
                                            handle) {
  struct ToPython {
    handle operator()(std::monostate) const { return none().release(); }
    handle operator()(std::int64_t number) const { return PyLong_FromLongLong(number); }
    handle operator()(double number) const { return PyFloat_FromDouble(number); }
    handle operator()(const std::string& text) const {
      // Bytes that are not UTF-8 become lone surrogates instead of an error: 0xFF arrives as
      // U+DCFF.
      return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                  "surrogateescape");
    }
    handle operator()(const trelmovane::Bytes& bytes) const {
      return type_caster<trelmovane::Bytes>::cast(bytes, return_value_policy::move, {});
    }
  };
  return std::visit(ToPython{}, value);
}

}  // namespace pybind11::detail
