// The baseline of the random node draw: the same query on a fresh connection,
// as plain SQLite use in a program that does not configure SQLite at all.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "support.hpp"

namespace trelmovane::bench {
namespace {

void baseline_random_node(benchmark::State& state) {
  const TemporaryFolder folder;
  const std::string database = (folder.path() / "trelmovane.db").string();
  run_sql(database, kNodeTable);
  fill_nodes(database, state.range(0));
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_busy_timeout(db, 5000);
    // The own ip and port come from the settings in the project's draw: two
    // lookups, each with an existence test; here they are constants.
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT id FROM node WHERE last_connection_unixtime != 0 AND (ip != ? OR port != ?) "
        "AND pubkey != ? ORDER BY RANDOM() LIMIT 1;",
        -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, "127.0.0.1", -1, SQLITE_STATIC);
    sqlite3_bind_int64(statement, 2, 46000);
    sqlite3_bind_text(statement, 3, "DUMMY", -1, SQLITE_STATIC);
    if (sqlite3_step(statement) == SQLITE_ROW)
      benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
}
BENCHMARK(baseline_random_node)
    ->Name("baseline/random_node")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace trelmovane::bench
