#include "trelmovane/store/database_query/identity.hpp"

#include "detail/console.hpp"
#include "store/values.hpp"
#include "trelmovane/store/database_connection.hpp"

namespace trelmovane::database_query {

HexKeyPair get_rsa_hex_keys() {
  std::vector<Row> rows =
      database_connection::query_all("SELECT privkey, pubkey FROM rsa ORDER BY id DESC");
  if (rows.size() > 1) {
    detail::print_line(
        "Warning! You have multiple RSA keypairs in your datbase! Returning newest one...");
  }
  if (rows.empty()) return {};
  return {detail::text_of(rows.front()[0]), detail::text_of(rows.front()[1])};
}

void set_rsa_hex_keys(std::string_view textkey_prv, std::string_view textkey_pub) {
  database_connection::Connection connection = database_connection::open_node_database();
  detail::print_words("Pubkey=", textkey_pub);
  connection.execute("INSERT INTO rsa (privkey, pubkey ) VALUES(?, ?);",
                     {std::string(textkey_prv), std::string(textkey_pub)});
  connection.commit();
}

}  // namespace trelmovane::database_query
