// The node's queries on its identity key records.
// The rsa table holds the node's key pairs as hex key texts; the row with the
// highest id is the node's identity.
//
// Part of database_query: database_query.hpp includes this header with the
// five others and says how every query connects, commits and fails.
#ifndef TRELMOVANE_STORE_DATABASE_QUERY_IDENTITY_HPP
#define TRELMOVANE_STORE_DATABASE_QUERY_IDENTITY_HPP

#include <optional>
#include <string>
#include <string_view>

#include "trelmovane/node.hpp"

namespace trelmovane::database_query {

// A private and a public hex key text; each is none when not stored.
struct HexKeyPair {
  std::optional<std::string> private_key;
  std::optional<std::string> public_key;

  bool operator==(const HexKeyPair&) const = default;
};

// The newest key pair, or (none, none) when the rsa table is empty. Prints
// "Warning! You have multiple RSA keypairs in your datbase! Returning newest
// one..." when it holds more than one row.
HexKeyPair get_rsa_hex_keys();
HexKeyPair get_rsa_hex_keys(const Node& node);

// Prints "Pubkey= <textkey_pub>" and appends one rsa row with the two texts as
// given (they are not examined).
void set_rsa_hex_keys(std::string_view textkey_prv, std::string_view textkey_pub);
void set_rsa_hex_keys(const Node& node, std::string_view textkey_prv, std::string_view textkey_pub);

}  // namespace trelmovane::database_query

#endif  // TRELMOVANE_STORE_DATABASE_QUERY_IDENTITY_HPP
