/*
 * Copies the map's keys into a new vector; an empty map gives none.
 */
#include "support/address_keys.hpp"

namespace trelmovane::testing {

std::vector<std::string> keys_of(const AddressMap& map) {
  std::vector<std::string> keys;
  for (const auto& [pubkey, entry] : map) keys.push_back(pubkey);
  return keys;
}

}  // namespace trelmovane::testing
