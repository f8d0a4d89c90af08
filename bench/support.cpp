#include "support.hpp"

#include <sqlite3.h>
#include <stdlib.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "trelmovane/store/generate_database.hpp"
#include "trelmovane/store/locator.hpp"

namespace trelmovane::bench {

const char* const kNodeTable =
    "CREATE TABLE node (id INTEGER PRIMARY KEY AUTOINCREMENT, ip CHAR, port CHAR, pubkey CHAR, "
    "connection_tries INTEGER DEFAULT 0, connection_fails INTEGER DEFAULT 0, "
    "last_connection_unixtime INTEGER DEFAULT 0, our_ip CHAR DEFAULT 'unknown', "
    "our_port CHAR DEFAULT 'unknown', rem CHAR)";

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "trelmovane-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

NodeFolder::NodeFolder() {
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(path());
  locator::set_module_path(path());
  // The creation lines are not part of any measurement.
  std::streambuf* console = std::cout.rdbuf();
  std::ostringstream quiet;
  std::cout.rdbuf(quiet.rdbuf());
  generate_database::create_software_database();
  std::cout.rdbuf(console);
}

NodeFolder::~NodeFolder() {
  locator::set_module_path({});
  std::filesystem::current_path(previous_);
}

void run_sql(const std::string& database, const std::string& statements) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open database");
  char* error = nullptr;
  const int rc = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("sql failed: " + message);
}

}  // namespace trelmovane::bench

namespace trelmovane::bench {

void fill_nodes(const std::string& database, std::int64_t count) {
  run_sql(database,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(count) +
              ") INSERT INTO node (ip, port, pubkey, connection_tries, last_connection_unixtime) "
              "SELECT '10.' || (i / 65536) || '.' || (i / 256 % 256) || '.' || (i % 256), "
              "1024 + i % 60000, hex(randomblob(550)), 1, '2026-12-16 12:00:00' FROM n");
}

}  // namespace trelmovane::bench
