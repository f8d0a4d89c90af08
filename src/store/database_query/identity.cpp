/*
 * Stores the node's RSA key pairs as text in the rsa table and reads back the newest one. Storing
 * adds a row and replaces none, so the latest pair wins because of the order in which it is read.
 */
#include "trelmovane/store/database_query/identity.hpp"

#include "detail/console.hpp"
#include "store/values.hpp"
#include "trelmovane/store/database_connection.hpp"

namespace trelmovane::database_query {

HexKeyPair get_rsa_hex_keys(const Node& node) {
  std::vector<Row> rows =
      database_connection::query_all(node, "SELECT privkey, pubkey FROM rsa ORDER BY id DESC");
  if (rows.size() > 1) {
    detail::print_line(
        "Warning! You have multiple RSA keypairs in your datbase! Returning newest one...");
  }
  // Without a stored pair both texts are empty, which callers have to tell from a real key.
  if (rows.empty()) return {};
  return {detail::text_of(rows.front()[0]), detail::text_of(rows.front()[1])};
}

HexKeyPair get_rsa_hex_keys() { return get_rsa_hex_keys(default_node()); }

void set_rsa_hex_keys(const Node& node, std::string_view textkey_prv,
                      std::string_view textkey_pub) {
  database_connection::Connection connection = database_connection::open_node_database(node);
  detail::print_words("Pubkey=", textkey_pub);
  connection.execute("INSERT INTO rsa (privkey, pubkey ) VALUES(?, ?);",
                     {std::string(textkey_prv), std::string(textkey_pub)});
  // The insert runs on a connection opened here, so it needs its own commit to last.
  connection.commit();
}

void set_rsa_hex_keys(std::string_view textkey_prv, std::string_view textkey_pub) {
  set_rsa_hex_keys(default_node(), textkey_prv, textkey_pub);
}

}  // namespace trelmovane::database_query
