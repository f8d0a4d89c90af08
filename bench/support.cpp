#include "support.hpp"

#include <sqlite3.h>
#include <stdlib.h>

#include <iostream>
#include <sstream>
#include <stdexcept>

#include "trelmovane/store/generate_database.hpp"
#include "trelmovane/store/locator.hpp"

namespace trelmovane::bench {

NodeFolder::NodeFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "trelmovane-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(path_);
  locator::set_module_path(path_);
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
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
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
