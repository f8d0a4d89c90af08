/*
 * Registers the settings functions on the Python module it is given: a plain text formatter, plus
 * lookups that run against a node. Python arguments are converted first, the C++ lookup then runs
 * with the GIL released, and the result is converted once the GIL is held again.
 */
#include <trelmovane/store/configuration.hpp>

#include "module.hpp"

namespace trelmovane::python {

namespace {
// Declared but not defined, since it is used just as a template argument. Being in the unnamed
// namespace, it makes Functions<Tag> a type of its own in this source file.
struct Tag;
}  // namespace

void bind_configuration(py::module_& module) {
  namespace m = configuration;
  using Release = py::call_guard<GilReleased>;
  Functions<Tag> functions(module);
  // Registered with def and no guard, so it keeps the GIL while it runs; the on_node functions
  // below pass Release().
  functions.def("to_text", &m::to_text, py::arg("value"),
                "The text form of a setting's value, as the node's messages print it:\n"
                "  46000 => \"46000\",  \"127.0.0.1\" => \"127.0.0.1\",  None => \"none\"");
  // The default for `default_value` is converted to a Python object once, at registration, so
  // SettingValue must already be convertible then.
  functions.on_node(
      "get_configuration_value", &m::get_configuration_value,
      "Looks the setting `name` up:\n"
      " 1. no node database file: returns `default_value`, silently;\n"
      " 2. the first configuration_string row of that name holds a non-empty text (also "
      "\"0\"): returns that text;\n"
      " 3. else the first configuration_int row holds a non-zero number or a non-empty "
      "text: returns it as an int (a fractional number truncated toward zero);\n"
      " 4. else (no row, NULL, 0, empty text) prints \"#WARNING, could not find information "
      "in config file, uses default value[ <default> ], entry missing= <name>\" and returns "
      "`default_value`.\n"
      "Raises FormatError, naming the setting, when an integer-table value is a text that "
      "is not a whole number, and DatabaseError for database failures.",
      py::arg("name"), py::arg("default_value") = m::SettingValue{}, Release());
  functions.on_node(
      "get_integer_setting", &m::get_integer_setting,
      "The setting `name` read as a whole number: an int gives that int; a text holding a "
      "decimal whole number of the 64-bit range, with optional sign and surrounding white "
      "space, gives that number (\" 12 \" => 12); None (missing, NULL, 0 or empty text) or "
      "any other text gives None. A missing setting prints its warning. Raises as "
      "get_configuration_value does.",
      py::arg("name"), Release());
  functions.on_node(
      "get_exclude_ip_list", &m::get_exclude_ip_list,
      "The IP exclusion list: the values of every configuration_string row named "
      "\"exclude_ip_list\", in the order SQLite yields them. Raises FileNotFoundError when "
      "the node database is missing, FormatError for a row that holds no text.",
      Release());
}

}  // namespace trelmovane::python
