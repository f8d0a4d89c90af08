// The node's queries over its database: its identity keys, the address tests
// applied before a node or an address is recorded, the node registry, owned
// and shared data, fingers, address records and the status listings.
//
// Every operation opens its own connection (or several, one per statement)
// and commits what it writes before it returns. A missing node database ends
// the process with status -2 (see database_connection.hpp); DatabaseError
// reaches the caller for every other database failure.
#ifndef TRELMOVANE_STORE_DATABASE_QUERY_HPP
#define TRELMOVANE_STORE_DATABASE_QUERY_HPP

#include <optional>
#include <string>
#include <string_view>

#include "trelmovane/types.hpp"

namespace trelmovane::database_query {

// --- Identity key records ----------------------------------------------------
// The rsa table holds the node's key pairs as hex key texts; the row with the
// highest id is the node's identity.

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

// Prints "Pubkey= <textkey_pub>" and appends one rsa row with the two texts as
// given (they are not examined).
void set_rsa_hex_keys(std::string_view textkey_prv, std::string_view textkey_pub);

// --- Address tests -------------------------------------------------------------

// True when `ip` matches one of the IP exclusion patterns (regular expressions
// searched anywhere in `ip`, ECMAScript syntax), tried in order. Throws
// std::regex_error for a pattern that is not a valid regular expression.
bool ip_on_exclude_list(std::string_view ip);

// True when `ip` equals the setting "ip" and `port` the setting "port", both
// compared as text (exact, case-sensitive). Reads "port" first, then "ip";
// either may print the settings warning. False when either setting is missing.
bool is_my_ip_port(std::string_view ip, const Port& port);

}  // namespace trelmovane::database_query

#endif  // TRELMOVANE_STORE_DATABASE_QUERY_HPP
