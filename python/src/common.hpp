// What every binding source of the Python module shares: the conversions
// between the library's types and Python's, and the GIL handling.
//
// Conversions, both ways unless said:
//   Bytes, std::span<const uint8_t>   bytes (in: any contiguous buffer: bytes,
//                                     bytearray, memoryview)
//   rsa_helper::TextOrBytes           in: str (its UTF-8 bytes) or a buffer
//   Port                              in: int or str
//   Value                             None, int, float, str, bytes
//   Row                               tuple
//   AddressMap                        dict {key: AddressEntry(ip, port)} in order
//   std::filesystem::path             in: os.PathLike (str, bytes, pathlib);
//                                     a NUL in it raises ValueError, as open() does
//   records (LinkData, NodeData...)   named tuples (TRELMOVANE_RECORD)
// Every source includes this header first, so that the casters below are the
// only ones any of them sees for these types.
#ifndef TRELMOVANE_PYTHON_COMMON_HPP
#define TRELMOVANE_PYTHON_COMMON_HPP

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <trelmovane/address_map.hpp>
#include <trelmovane/crypto/rsa_helper.hpp>
#include <trelmovane/node.hpp>
#include <trelmovane/types.hpp>
#include <type_traits>
#include <utility>

#include "gil.hpp"

namespace trelmovane::python {

namespace py = pybind11;

// The contract of the declaration `name` ("helpers::gzip") in the public
// headers, or "", in Python's words (python/contracts.py translates them).
const char* contract(const char* name);

// The contract of `name` followed by what differs in Python.
std::string doc(const char* name, const char* python_note = nullptr);

// Runs `work` without the GIL, for calls that wait or compute; what it
// returns is converted afterwards, with the GIL held again.
template <class Work>
auto without_gil(Work&& work) {
  const GilReleased released;
  return std::forward<Work>(work)();
}

// What the docstring of such an operation adds to its contract.
inline constexpr const char* kOnNodeDatabase =
    "Raises FileNotFoundError when the node database is missing. Releases the GIL.";

// The functions of one submodule on one node: the object that a Node hands
// out under the submodule's name (node.database_query), of the submodule's
// class OnNode. `Tag` tells the submodules' classes apart.
template <class Tag>
struct OnNode {
  Node node;
};

// The class trelmovane.Node, made first: the submodules add to it.
py::object node_class();

// Registers the functions of one submodule, each once, in two places: as a
// function of the submodule, working on the default node, and as a method of
// the submodule's class OnNode, working on the node that handed the object
// out. Name, arguments, docstring and GIL handling are given once, for both:
//   Functions<Tag> functions(module);
//   functions.on_node("get_node_data", &database_query::get_node_data, doc, arg("nodeid"));
//   functions.def("to_text", &configuration::to_text, doc, arg("value"));
// The constructor makes the class and the Node's attribute named like the
// submodule.
template <class Tag>
class Functions {
 public:
  explicit Functions(py::module_& module)
      : module_(module), class_(module, "OnNode", on_node_class_doc(module).c_str()) {
    const std::string name = py::str(module.attr("__name__")).cast<std::string>();
    py::reinterpret_borrow<py::class_<Node>>(node_class())
        .def_property_readonly(
            name.substr(name.rfind('.') + 1).c_str(),
            [](const Node& node) { return OnNode<Tag>{node}; },
            ("The functions of " + name + " on this node.").c_str());
  }

  // An operation of the library whose first parameter is the node, an
  // overload of it chosen by that parameter: the overload set `&m::name`
  // resolves here. Extra: pybind11's (py::arg, py::call_guard...).
  template <class Result, class... Args, class... Extra>
  Functions& on_node(const char* name, Result (*operation)(const Node&, Args...),
                     const Extra&... extra) {
    return on_node(name, std::function<Result(const Node&, Args...)>(operation), extra...);
  }

  // A callable taking the node first: a lambda, or a std::function.
  template <class Operation, class... Extra>
  Functions& on_node(const char* name, Operation operation, const Extra&... extra) {
    bind(name, std::function(std::move(operation)), extra...);
    return *this;
  }

  // A function that works on no node: the same object in both places (the
  // class's static method).
  template <class Function, class... Extra>
  Functions& def(const char* name, Function&& function, const Extra&... extra) {
    module_.def(name, std::forward<Function>(function), extra...);
    return share(name);
  }

  // A constant: the same value in both places.
  template <class Value>
  Functions& constant(const char* name, Value&& value) {
    module_.attr(name) = std::forward<Value>(value);
    class_.attr(name) = module_.attr(name);
    return *this;
  }

  // The submodule's attribute `name`, bound already, shared as it is: for
  // what works on no node. A function (its overloads included) becomes the
  // class's static method; a class or a value stays what it is.
  Functions& share(const char* name) {
    py::object shared = module_.attr(name);
    if (PyCFunction_Check(shared.ptr())) shared = py::staticmethod(shared);
    class_.attr(name) = shared;
    return *this;
  }

 private:
  static std::string on_node_class_doc(const py::module_& module) {
    return "The functions of " + py::str(module.attr("__name__")).cast<std::string>() +
           " on one node, as Node hands them out: the same names, arguments, results and "
           "errors, on that node's files.";
  }

  template <class Result, class... Args, class... Extra>
  void bind(const char* name, std::function<Result(const Node&, Args...)> operation,
            const Extra&... extra) {
    module_.def(
        name,
        [operation](Args... args) -> Result {
          return operation(default_node(), std::forward<Args>(args)...);
        },
        extra...);
    class_.def(
        name,
        [operation](const OnNode<Tag>& self, Args... args) -> Result {
          return operation(self.node, std::forward<Args>(args)...);
        },
        extra...);
  }

  py::module_& module_;
  py::class_<OnNode<Tag>> class_;
};

// The name and field names of a record: declared by TRELMOVANE_RECORD below.
template <class Struct>
struct Record;

// The named tuple type `name` made by make_record_type.
py::object record_type(const char* name);
// Makes a named tuple type with `fields`, puts it into `module` and keeps it
// for record_type.
void make_record_type(py::module_& module, const char* name, std::span<const char* const> fields);
// The named tuple type of the record `Struct`, in `module`.
template <class Struct>
void make_record_type(py::module_& module) {
  make_record_type(module, Record<Struct>::kName, Record<Struct>::kFields);
}

py::tuple to_tuple(const Row& row);
py::list to_list(const std::vector<Row>& rows);
py::dict to_dict(const AddressMap& map);

// A key of rsa_helper, owned by its Python object.
struct KeyHandle {
  rsa_helper::Key key;
};

}  // namespace trelmovane::python

namespace pybind11::detail {

// A read-only view of a Python buffer, held for the call.
class BufferView {
 public:
  BufferView() = default;
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;
  ~BufferView() {
    if (held_) PyBuffer_Release(&view_);
  }
  bool load(handle source) {
    if (!source || PyUnicode_Check(source.ptr()) || !PyObject_CheckBuffer(source.ptr()))
      return false;
    if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_SIMPLE) != 0) {
      PyErr_Clear();
      return false;
    }
    held_ = true;
    return true;
  }
  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// Loads as pybind11's own path caster does, except that a path that the file
// system cannot take raises the reason (ValueError "embedded null byte" for a
// NUL character) instead of TypeError.
template <>
struct type_caster<std::filesystem::path> {
  PYBIND11_TYPE_CASTER(std::filesystem::path, const_name("os.PathLike"));
  bool load(handle source, bool) {
    const object path = reinterpret_steal<object>(PyOS_FSPath(source.ptr()));
    if (!path) {
      PyErr_Clear();
      return false;
    }
    PyObject* native = nullptr;
    if (PyUnicode_FSConverter(path.ptr(), &native) == 0) throw error_already_set();
    const object bytes = reinterpret_steal<object>(native);
    value =
        std::string(PyBytes_AS_STRING(native), static_cast<std::size_t>(PyBytes_GET_SIZE(native)));
    return true;
  }
};

template <>
struct type_caster<std::span<const std::uint8_t>> {
  PYBIND11_TYPE_CASTER(std::span<const std::uint8_t>, const_name("bytes"));
  bool load(handle source, bool) {
    if (!buffer_.load(source)) return false;
    value = buffer_.bytes();
    return true;
  }

 private:
  BufferView buffer_;
};

template <>
struct type_caster<trelmovane::Bytes> {
  PYBIND11_TYPE_CASTER(trelmovane::Bytes, const_name("bytes"));
  bool load(handle source, bool) {
    BufferView buffer;
    if (!buffer.load(source)) return false;
    value.assign(buffer.bytes().begin(), buffer.bytes().end());
    return true;
  }
  static handle cast(const trelmovane::Bytes& bytes, return_value_policy, handle) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<Py_ssize_t>(bytes.size()));
  }
};

template <>
struct type_caster<trelmovane::rsa_helper::TextOrBytes> {
  PYBIND11_TYPE_CASTER(trelmovane::rsa_helper::TextOrBytes, const_name("str | bytes"));
  type_caster() : value(std::string_view()) {}
  bool load(handle source, bool) {
    if (PyUnicode_Check(source.ptr())) {
      Py_ssize_t size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(source.ptr(), &size);
      if (text == nullptr) {
        PyErr_Clear();
        return false;
      }
      value = std::string_view(text, static_cast<std::size_t>(size));
      return true;
    }
    if (!buffer_.load(source)) return false;
    value = buffer_.bytes();
    return true;
  }

 private:
  BufferView buffer_;
};

template <>
struct type_caster<trelmovane::Port> {
  PYBIND11_TYPE_CASTER(trelmovane::Port, const_name("int | str"));
  type_caster() : value(0) {}
  bool load(handle source, bool) {
    if (PyBool_Check(source.ptr())) return false;
    if (PyLong_Check(source.ptr())) {
      int overflow = 0;
      const long long number = PyLong_AsLongLongAndOverflow(source.ptr(), &overflow);
      if (overflow != 0) return false;
      value = trelmovane::Port(static_cast<std::int64_t>(number));
      return true;
    }
    if (!PyUnicode_Check(source.ptr())) return false;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(source.ptr(), &size);
    if (text == nullptr) {
      PyErr_Clear();
      return false;
    }
    value = trelmovane::Port(std::string_view(text, static_cast<std::size_t>(size)));
    return true;
  }
};

template <>
struct type_caster<trelmovane::Value> {
  PYBIND11_TYPE_CASTER(trelmovane::Value, const_name("None | int | float | str | bytes"));
  bool load(handle source, bool convert);
  static handle cast(const trelmovane::Value& value, return_value_policy, handle);
};

template <>
struct type_caster<trelmovane::AddressMap> {
  PYBIND11_TYPE_CASTER(trelmovane::AddressMap, const_name("dict[str, AddressEntry]"));
  bool load(handle, bool) { return false; }
  static handle cast(const trelmovane::AddressMap& map, return_value_policy, handle) {
    return trelmovane::python::to_dict(map).release();
  }
};

}  // namespace pybind11::detail

// The library's records as Python named tuples. A record is declared once,
// by its struct, the name of its named tuple and its fields, each a data
// member or a const member function of the struct, in the tuple's order:
//   TRELMOVANE_RECORD(database_query::NodeData, "NodeData", ip, port, pubkey);
// From that come Record<Type> (the name and the field names, from which
// make_record_type<Type> makes the type) and the conversion of the struct to
// a new instance of it. python/tests/test_package.py checks the stubs'
// NamedTuple declarations against the types made.
#define TRELMOVANE_RECORD(Type, Name, ...)                                        \
  template <>                                                                     \
  struct trelmovane::python::Record<Type> {                                       \
    static constexpr const char* kName = Name;                                    \
    static constexpr const char* kFields[] = {                                    \
        TRELMOVANE_FOR_EACH(TRELMOVANE_RECORD_FIELD_NAME, __VA_ARGS__)};          \
  };                                                                              \
  template <>                                                                     \
  struct pybind11::detail::type_caster<Type> {                                    \
    PYBIND11_TYPE_CASTER(Type, const_name(Name));                                 \
    bool load(handle, bool) { return false; }                                     \
    static handle cast(const Type& r, return_value_policy, handle) {              \
      return trelmovane::python::record_type(Name)(                               \
                 TRELMOVANE_FOR_EACH(TRELMOVANE_RECORD_FIELD_VALUE, __VA_ARGS__)) \
          .release();                                                             \
    }                                                                             \
  }
#define TRELMOVANE_RECORD_FIELD_NAME(field) #field
#define TRELMOVANE_RECORD_FIELD_VALUE(field) \
  std::invoke(&std::remove_cvref_t<decltype(r)>::field, r)

// TRELMOVANE_FOR_EACH(macro, a, b, c) is macro(a), macro(b), macro(c), for up
// to 81 arguments: each rescan of the expansions below takes one more step.
#define TRELMOVANE_FOR_EACH(macro, ...) \
  __VA_OPT__(TRELMOVANE_EXPAND(TRELMOVANE_FOR_EACH_STEP(macro, __VA_ARGS__)))
#define TRELMOVANE_FOR_EACH_STEP(macro, first, ...) \
  macro(first) __VA_OPT__(, TRELMOVANE_FOR_EACH_AGAIN TRELMOVANE_PARENS(macro, __VA_ARGS__))
#define TRELMOVANE_FOR_EACH_AGAIN() TRELMOVANE_FOR_EACH_STEP
#define TRELMOVANE_PARENS ()
#define TRELMOVANE_EXPAND(...) \
  TRELMOVANE_EXPAND3(TRELMOVANE_EXPAND3(TRELMOVANE_EXPAND3(__VA_ARGS__)))
#define TRELMOVANE_EXPAND3(...) \
  TRELMOVANE_EXPAND2(TRELMOVANE_EXPAND2(TRELMOVANE_EXPAND2(__VA_ARGS__)))
#define TRELMOVANE_EXPAND2(...) \
  TRELMOVANE_EXPAND1(TRELMOVANE_EXPAND1(TRELMOVANE_EXPAND1(__VA_ARGS__)))
#define TRELMOVANE_EXPAND1(...) \
  TRELMOVANE_EXPAND0(TRELMOVANE_EXPAND0(TRELMOVANE_EXPAND0(__VA_ARGS__)))
#define TRELMOVANE_EXPAND0(...) __VA_ARGS__

// The entries of address maps, shared by database_query and address_registry.
TRELMOVANE_RECORD(trelmovane::AddressEntry, "AddressEntry", ip, port);

#endif  // TRELMOVANE_PYTHON_COMMON_HPP
