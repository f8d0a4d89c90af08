// The keys of an address map, for tests that check which nodes it names and
// in which order.
#ifndef TRELMOVANE_TESTS_SUPPORT_ADDRESS_KEYS_HPP
#define TRELMOVANE_TESTS_SUPPORT_ADDRESS_KEYS_HPP

#include <string>
#include <vector>

#include "trelmovane/address_map.hpp"

namespace trelmovane::testing {

// The public keys of `map`, in its order.
std::vector<std::string> keys_of(const AddressMap& map);

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_SUPPORT_ADDRESS_KEYS_HPP
