// Address translation files: per-data SQLite files, kept in the translation
// folder, that carry the current address of every node involved in a data item.
#ifndef TRELMOVANE_REGISTRY_ADDRESS_REGISTRY_HPP
#define TRELMOVANE_REGISTRY_ADDRESS_REGISTRY_HPP

#include <string>

namespace trelmovane::address_registry {

// The name of the translation folder, relative to the working directory: "trans".
std::string get_translation_folder();

}  // namespace trelmovane::address_registry

#endif  // TRELMOVANE_REGISTRY_ADDRESS_REGISTRY_HPP
