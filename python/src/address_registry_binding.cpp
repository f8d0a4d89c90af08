/*
 * Offers the address registry to Python, from the names of translation files to reading, checking
 * and storing addresses. What depends only on a data name is bound with def, as one function
 * shared by the module and its OnNode class. What works on a node's files or database is bound
 * with on_node and runs without the GIL.
 */
#include <string>
#include <trelmovane/node_folder.hpp>
#include <trelmovane/registry/address_registry.hpp>

#include "module.hpp"

namespace trelmovane::python {

namespace {
struct Tag;
}  // namespace

void bind_address_registry(py::module_& module) {
  namespace m = address_registry;
  using py::arg;
  using Release = py::call_guard<GilReleased>;
  constexpr const char* kReleases = "Releases the GIL.";
  Functions<Tag> functions(module);
  // The translation file's names are node_folder's; these are their old names.
  functions.def(
      "get_translation_folder", [] { return std::string(node_folder::kTranslationFolder); },
      doc("address_registry::get_translation_folder").c_str());
  // No call guard is given to the def entries, so they run with the GIL held, and their docstrings
  // carry the contract without a note.
  functions.def("generate_trans_name", &m::generate_trans_name,
                doc("address_registry::generate_trans_name").c_str(), arg("data_name"));
  functions.def("generate_trans_file_name", &node_folder::translation_file_name,
                doc("address_registry::generate_trans_file_name").c_str(), arg("data_name"));
  functions.def("get_trans_file_path", &node_folder::translation_file,
                doc("address_registry::get_trans_file_path").c_str(), arg("data_name"));
  functions.on_node("create_address_registry_file", &m::create_address_registry_file,
                    doc("address_registry::create_address_registry_file", kReleases).c_str(),
                    arg("data_name"), Release());
  // The guard spans only the C++ call: data_name is converted before the GIL is released and the
  // result after it is taken back.
  functions.on_node("get_addresses_from_translation_file", &m::get_addresses_from_translation_file,
                    doc("address_registry::get_addresses_from_translation_file", kReleases).c_str(),
                    arg("data_name"), Release());
  functions.on_node("get_all_addresses", &m::get_all_addresses,
                    doc("address_registry::get_all_addresses", kOnNodeDatabase).c_str(),
                    arg("data_name"), Release());
  // The spelling is part of the Python interface and the key under which the contract is found, so
  // a change has to be made in both strings and in the callers.
  functions.on_node("verify_addres_database", &m::verify_addres_database,
                    doc("address_registry::verify_addres_database", kOnNodeDatabase).c_str(),
                    arg("data_name"), Release());
  functions.on_node("set_addresses", &m::set_addresses,
                    doc("address_registry::set_addresses", kOnNodeDatabase).c_str(),
                    arg("data_name"), Release());
}

}  // namespace trelmovane::python
