// Key pairs for tests, generated once per test binary: RSA-4096 generation
// takes seconds, so tests that do not depend on the size use a small key.
#ifndef TRELMOVANE_TESTS_SUPPORT_KEYS_HPP
#define TRELMOVANE_TESTS_SUPPORT_KEYS_HPP

#include <string>

#include "trelmovane/crypto/rsa_helper.hpp"

namespace trelmovane::testing {

struct HexPair {
  std::string private_hex;
  std::string public_hex;
};

// A 4096-bit pair, the size of a node identity.
const HexPair& identity_keys();
// A 1024-bit pair and a second, different one.
const HexPair& small_keys();
const HexPair& other_small_keys();

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_SUPPORT_KEYS_HPP
