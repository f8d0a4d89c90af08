// The node database's hot paths beside the plain sqlite3 C calls doing the
// same work.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>

#include "support.hpp"
#include "trelmovane/store/configuration.hpp"

namespace trelmovane::bench {
namespace {

// One single-value lookup as plain C: open, prepare, bind, step, finalize, close.
std::int64_t c_lookup(const std::string& database, const char* sql, const char* name) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
  std::int64_t value = 0;
  if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

// The settings lookup of "port": an existence test of the file, the text table
// (no row), then the integer table.
void project_settings_lookup(benchmark::State& state) {
  NodeFolder node;
  for (auto _ : state) {
    benchmark::DoNotOptimize(configuration::get_configuration_value("port"));
  }
}
BENCHMARK(project_settings_lookup)->Name("project/settings_lookup");

void baseline_settings_lookup(benchmark::State& state) {
  NodeFolder node;
  const std::string database = node.database();
  for (auto _ : state) {
    struct stat status {};
    benchmark::DoNotOptimize(::stat(database.c_str(), &status));
    benchmark::DoNotOptimize(
        c_lookup(database, "SELECT value FROM configuration_string WHERE name = ?", "port"));
    benchmark::DoNotOptimize(
        c_lookup(database, "SELECT value FROM configuration_int WHERE name = ?", "port"));
  }
}
BENCHMARK(baseline_settings_lookup)->Name("baseline/settings_lookup");

}  // namespace
}  // namespace trelmovane::bench
