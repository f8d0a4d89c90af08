#include "trelmovane/registry/address_registry.hpp"

namespace trelmovane::address_registry {

std::string get_translation_folder() { return "trans"; }

}  // namespace trelmovane::address_registry
