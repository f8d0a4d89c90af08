/*
 * Makes RSA key pairs as hex on first request; each accessor keeps its own in a function-local
 * static, so later calls cost nothing.
 */
#include "support/keys.hpp"

#include "support/node_folder.hpp"

namespace trelmovane::testing {
namespace {

HexPair generate(int bits) {
  // Declared outside the lambda, which fills it by reference, so the keys outlast the capture.
  HexPair pair;
  capture_stdout([&] {
    const rsa_helper::KeyPair keys = rsa_helper::generate_rsa_keypair(bits);
    pair = {rsa_helper::private_key_hex(keys.private_key),
            rsa_helper::public_key_hex(keys.public_key)};
  });
  return pair;
}

}  // namespace

const HexPair& identity_keys() {
  static const HexPair pair = generate(4096);
  return pair;
}

const HexPair& small_keys() {
  static const HexPair pair = generate(1024);
  return pair;
}

const HexPair& other_small_keys() {
  // A generate() call of its own keeps this pair distinct from that of small_keys().
  static const HexPair pair = generate(1024);
  return pair;
}

}  // namespace trelmovane::testing
