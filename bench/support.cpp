#include "support.hpp"

#include <string>

#include "trelmovane/store/generate_database.hpp"

namespace trelmovane::bench {

namespace {

// The node database made in `folder` as a setup run leaves it, without the
// lines that its creation prints, and the node on it.
Node new_node(const std::filesystem::path& folder) {
  const QuietConsole quiet;
  generate_database::create_software_database(folder);
  Node node(folder);
  generate_database::create_indexes(node);
  return node;
}

}  // namespace

NodeFolder::NodeFolder() : node_(new_node(folder_.path())) {}

const char* const kNodeTable =
    "CREATE TABLE node (id INTEGER PRIMARY KEY AUTOINCREMENT, ip CHAR, port CHAR, pubkey CHAR, "
    "connection_tries INTEGER DEFAULT 0, connection_fails INTEGER DEFAULT 0, "
    "last_connection_unixtime INTEGER DEFAULT 0, our_ip CHAR DEFAULT 'unknown', "
    "our_port CHAR DEFAULT 'unknown', rem CHAR)";

void fill_nodes(const std::string& database, std::int64_t count) {
  run_sql(database,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(count) +
              ") INSERT INTO node (ip, port, pubkey, connection_tries, last_connection_unixtime) "
              "SELECT '10.' || (i / 65536) || '.' || (i / 256 % 256) || '.' || (i % 256), "
              "1024 + i % 60000, hex(randomblob(550)), 1, '2026-12-16 12:00:00' FROM n");
}

}  // namespace trelmovane::bench
