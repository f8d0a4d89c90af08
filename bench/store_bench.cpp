// The node database's hot paths beside the plain sqlite3 C calls doing the
// same work.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support.hpp"
#include "trelmovane/node.hpp"
#include "trelmovane/store/configuration.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane::bench {
namespace {

// One single-value lookup as plain C: open, prepare, bind, step, finalize, close.
std::int64_t c_lookup(const std::string& database, const char* sql, const char* name) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so `name` must stay
  // valid until the statement is finalized below, which happens within this call.
  sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
  // Stays 0 without a row. A text value is converted by SQLite to its leading integer, so this
  // also gives 0 for text without one; the callers use the result merely to keep the work from
  // being optimized away.
  std::int64_t value = 0;
  if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
  // The statement goes before its connection: sqlite3_close refuses with SQLITE_BUSY while a
  // statement is still open on it.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

// --- Settings lookup of "port": the file's existence test, the text table
// (no row), then the integer table, each on its own connection.

void project_settings_lookup(benchmark::State& state) {
  const NodeFolder folder;
  const Node node = folder.node();
  for (auto _ : state) {
    benchmark::DoNotOptimize(configuration::get_configuration_value(node, "port"));
  }
}
BENCHMARK(project_settings_lookup)->Name("project/settings_lookup");

void baseline_settings_lookup(benchmark::State& state) {
  NodeFolder node;
  // The path is built once before the loop, so the timed part holds the file and SQLite work, not
  // the making of the string.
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

// --- A write with commit: update_node_quality (one UPDATE, committed) ---------

void project_node_quality(benchmark::State& state) {
  const NodeFolder folder;
  run_sql(folder.database(), "INSERT INTO node (ip, port, pubkey) VALUES ('10.0.0.1', '1', 'k')");
  const Node node = folder.node();
  // Flipped before each call, so the first call reports a success, the second a failure, and so
  // on. The baseline flips its flag in the same way, which gives both sides the same mix of the
  // two outcomes.
  bool success = false;
  for (auto _ : state) database_query::update_node_quality(node, 1, success = !success);
}
BENCHMARK(project_node_quality)->Name("project/update_node_quality");

void c_write(const std::string& database, const char* sql, std::int64_t id) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Waits up to 5,000 ms for a lock held by another connection instead of returning SQLITE_BUSY at
  // once.
  sqlite3_busy_timeout(db, 5000);
  // IMMEDIATE takes the write lock here, before the statement is prepared, rather than at the
  // first change; any waiting for a lock therefore happens at this point.
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  sqlite3_bind_int64(statement, 1, id);
  sqlite3_step(statement);
  // Finalized before the COMMIT, so no statement is still active when the transaction ends or when
  // the connection is closed.
  sqlite3_finalize(statement);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void baseline_node_quality(benchmark::State& state) {
  NodeFolder node;
  run_sql(node.database(), "INSERT INTO node (ip, port, pubkey) VALUES ('10.0.0.1', '1', 'k')");
  const std::string database = node.database();
  bool success = false;
  for (auto _ : state) {
    // With `success` true the first UPDATE counts a try and stamps the time; with false the second
    // counts a try and a fail. After two iterations the row has gained two tries and one fail. The
    // id 1 is the one SQLite gives the first row of an empty table.
    c_write(
        database,
        (success = !success)
            ? "UPDATE node SET connection_tries=connection_tries+1, last_connection_unixtime=DateTime('now') WHERE id = ? "
            : "UPDATE node SET connection_tries=connection_tries+1, connection_fails=connection_fails+1 WHERE id = ? ",
        1);
  }
}
BENCHMARK(baseline_node_quality)->Name("baseline/update_node_quality");

// --- The first success of a node: update_node_quality validating it --------
// The node then takes a rank of the validated nodes (their triggers write two
// more pages), beside the same call on a database without the ranks. Each
// iteration validates a node not validated before.

constexpr std::int64_t kValidatedPerRun = 500;

void validating_node_quality(benchmark::State& state, bool ranked) {
  const NodeFolder folder;
  // Without ranks, the dropping SQL runs ahead of the INSERT in the same call, so the rows already
  // enter a database without them. The recursive query counts i from 1 to 500 and gives each row
  // its own key, key1 to key500; address and port are the same throughout.
  run_sql(folder.database(),
          std::string(ranked ? "" : testing::kDropValidatedRanks) +
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(kValidatedPerRun) +
              ") INSERT INTO node (ip, port, pubkey) SELECT '10.0.0.1', '1', 'key' || i FROM n");
  const Node node = folder.node();
  std::int64_t id = 0;
  // Walks the ids 1, 2, 3 and so on, reporting one success for each. A second success for the same
  // id would no longer be a first validation and would measure something else.
  for (auto _ : state) database_query::update_node_quality(node, ++id, true);
}
// The iteration count is fixed to the number of rows inserted. Left to the library it could pass
// 500, and the later calls would name ids that have no row. Change it together with
// kValidatedPerRun.
BENCHMARK_CAPTURE(validating_node_quality, ranked, true)
    ->Name("project/update_node_quality_validating")
    ->Iterations(kValidatedPerRun);
BENCHMARK_CAPTURE(validating_node_quality, without_ranks, false)
    ->Name("without_ranks/update_node_quality_validating")
    ->Iterations(kValidatedPerRun);

// --- insert_node: its checks (known key, own key, exclusion list, own
// address: five lookups) and the committed INSERT. The baseline runs the same
// statements in C.

void project_insert_node(benchmark::State& state) {
  const NodeFolder folder;
  const Node node = folder.node();
  QuietConsole quiet;
  std::int64_t n = 0;
  for (auto _ : state) {
    // The counter makes a new key per call (key-1, key-2, ...), since a repeated one would meet
    // the known-key check instead of reaching the INSERT. The table grows by a row per insertion
    // during the run.
    database_query::insert_node(node, "10.1.2.3", 4000, "key-" + std::to_string(++n));
  }
}
BENCHMARK(project_insert_node)->Name("project/insert_node");

void baseline_insert_node(benchmark::State& state) {
  NodeFolder node;
  const std::string database = node.database();
  std::int64_t n = 0;
  for (auto _ : state) {
    const std::string key = "key-" + std::to_string(++n);
    benchmark::DoNotOptimize(
        c_lookup(database, "SELECT id FROM node WHERE pubkey = ? LIMIT 1", key.c_str()));
    // This statement has no parameter, so the bind in c_lookup just returns an error code and the
    // step runs regardless. One row is stepped, the one with the highest id.
    benchmark::DoNotOptimize(
        c_lookup(database, "SELECT privkey, pubkey FROM rsa ORDER BY id DESC", ""));
    benchmark::DoNotOptimize(c_lookup(
        database, "SELECT value FROM configuration_string WHERE name = ?", "exclude_ip_list"));
    // The own-address check starts here: a file test and the port, then a file test and the ip.
    // The port is sought in both tables, so the five lookups take six c_lookup calls, and the
    // INSERT below opens a seventh connection.
    struct stat status {};
    benchmark::DoNotOptimize(::stat(database.c_str(), &status));
    benchmark::DoNotOptimize(
        c_lookup(database, "SELECT value FROM configuration_string WHERE name = ?", "port"));
    benchmark::DoNotOptimize(
        c_lookup(database, "SELECT value FROM configuration_int WHERE name = ?", "port"));
    benchmark::DoNotOptimize(::stat(database.c_str(), &status));
    benchmark::DoNotOptimize(
        c_lookup(database, "SELECT value FROM configuration_string WHERE name = ?", "ip"));

    // Written out here because c_write binds a single integer, while this INSERT takes four texts.
    // The sequence of timeout, immediate transaction and commit is the same.
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO node (ip, port, pubkey, rem) VALUES(?, ?, ?, ?)", -1,
                       &statement, nullptr);
    sqlite3_bind_text(statement, 1, "10.1.2.3", -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, "4000", -1, SQLITE_STATIC);
    // Bound without a copy; `key` lives until the end of the iteration, past the finalize.
    sqlite3_bind_text(statement, 3, key.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 4, "UNKNOWN PROVENANCE", -1, SQLITE_STATIC);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
}
BENCHMARK(baseline_insert_node)->Name("baseline/insert_node");

// --- get_number_of_fingers for an item with 1,000 fingers: n + 2 statements.

constexpr int kFingers = 1000;

// Gives item 1 its fingers in two versions: 1 + i % 2 is 2 for odd i and 1 for even i, so 500
// fingers are at version 2 and 500 at version 1. The highest version is thus 2 and the final count
// 500. The fingers name the item as dataid 1, so it must be the first row of data_owned.
void add_fingers(const std::string& database) {
  run_sql(database,
          "INSERT INTO data_owned (name) VALUES ('item');"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(kFingers) +
              ") INSERT INTO finger (nodeid, dataid, data_version) SELECT i, 1, 1 + i % 2 FROM n;");
}

void project_number_of_fingers(benchmark::State& state) {
  const NodeFolder folder;
  add_fingers(folder.database());
  const Node node = folder.node();
  for (auto _ : state) benchmark::DoNotOptimize(database_query::get_number_of_fingers(node, 1));
}
BENCHMARK(project_number_of_fingers)
    ->Name("project/number_of_fingers_1000")
    ->Unit(benchmark::kMillisecond);

std::vector<std::int64_t> c_ids(const std::string& database, const char* sql, std::int64_t a,
                                std::int64_t b, int parameters) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  sqlite3_bind_int64(statement, 1, a);
  // `b` is bound just for statements with a second parameter; callers with one pass 0 as a filler.
  if (parameters > 1) sqlite3_bind_int64(statement, 2, b);
  std::vector<std::int64_t> ids;
  while (sqlite3_step(statement) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(statement, 0));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  // The connection is closed by now and the caller owns the values. A COUNT query comes back as a
  // vector of one element, a lookup without a row as an empty one.
  return ids;
}

void baseline_number_of_fingers(benchmark::State& state) {
  NodeFolder node;
  add_fingers(node.database());
  const std::string database = node.database();
  for (auto _ : state) {
    std::int64_t highest = 0;
    // The list of ids is read completely before the first version lookup. Each version then takes
    // a connection of its own, so one iteration opens 1 + 1,000 + 1 = 1,002 connections.
    for (std::int64_t id : c_ids(database, "SELECT id FROM finger WHERE dataid = ?", 1, 0, 1)) {
      const auto version =
          c_ids(database, "SELECT data_version FROM finger WHERE id = ?", id, 0, 1);
      // An id without a row leaves `highest` as it is. Starting from 0, it ends at 2 with the
      // fingers made above, whatever order they come in.
      if (!version.empty() && version.front() > highest) highest = version.front();
    }
    benchmark::DoNotOptimize(
        c_ids(database, "SELECT COUNT(*) FROM finger WHERE dataid = ? AND data_version = ?", 1,
              highest, 2));
  }
}
BENCHMARK(baseline_number_of_fingers)
    ->Name("baseline/number_of_fingers_1000")
    ->Unit(benchmark::kMillisecond);

// --- get_random_node_id; its baseline lives in random_node_baseline_bench,
// a program of plain SQLite use without this library's configuration.

void project_random_node(benchmark::State& state) {
  const NodeFolder folder;
  // The table is filled before the loop and so outside the timing; range(0) is the node count of
  // the Arg being run.
  fill_nodes(folder.database(), state.range(0));
  const Node node = folder.node();
  for (auto _ : state) benchmark::DoNotOptimize(database_query::get_random_node_id(node));
}
BENCHMARK(project_random_node)
    ->Name("project/random_node")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

// --- Point lookups at 10,000 nodes with 1,100-character keys, against the
// same statement prepared once on one plain SQLite connection held open
// ("held/<figure>"): the floor for a call on the same file.

constexpr std::int64_t kLookupNodes = 10000;

// Spreads the calls over the table, the same ids for both sides.
std::int64_t spread_id(std::int64_t call) { return call * 7919 % kLookupNodes + 1; }

// A plain connection with one statement prepared on it, both kept.
class HeldStatement {
 public:
  HeldStatement(const std::string& database, const char* sql) {
    // Opened without SQLITE_OPEN_CREATE, so the database file must exist before this object is
    // made; the benchmarks fill it first.
    sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_prepare_v2(db_, sql, -1, &statement_, nullptr);
  }
  // A copy would share both handles, and the second destructor would finalize and close them
  // again.
  HeldStatement(const HeldStatement&) = delete;
  HeldStatement& operator=(const HeldStatement&) = delete;
  ~HeldStatement() {
    // Statement first, since sqlite3_close does not close a connection that still has one.
    sqlite3_finalize(statement_);
    sqlite3_close(db_);
  }
  // The object keeps ownership: callers bind, step and reset the statement but must not finalize
  // it.
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// Copies the column out, because SQLite's pointer is valid just until the next step, reset or
// finalize. The length is asked for after the text, so it counts the bytes of the UTF-8 form just
// fetched.
std::string text_column(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// Keys of nodes spread over the table.
std::vector<std::string> some_keys(const std::string& database) {
  // With ids 1 to 10,000 this picks 157, 314 and so on up to 9,891, which makes 63 keys, so the
  // LIMIT of 64 is not reached.
  std::istringstream lines(
      run_sql(database, "SELECT pubkey FROM node WHERE id % 157 = 0 LIMIT 64"));
  std::vector<std::string> keys;
  // Splits the result at line ends, which relies on keys that hold no newline.
  for (std::string line; std::getline(lines, line);) keys.push_back(line);
  return keys;
}

void project_node_data(benchmark::State& state) {
  const NodeFolder folder;
  fill_nodes(folder.database(), kLookupNodes);
  const Node node = folder.node();
  std::int64_t call = 0;
  for (auto _ : state) {
    // Calls 0, 1 and 2 look up the ids 1, 7920 and 5839. As 7919 and 10,000 have no common factor,
    // 10,000 calls in a row visit each id once before the sequence repeats.
    benchmark::DoNotOptimize(database_query::get_node_data(node, spread_id(call++)));
  }
}
BENCHMARK(project_node_data)->Name("project/get_node_data")->Unit(benchmark::kMicrosecond);

void held_node_data(benchmark::State& state) {
  NodeFolder node;
  fill_nodes(node.database(), kLookupNodes);
  const HeldStatement held(node.database(),
                           "SELECT ip, port, pubkey FROM node WHERE id = ? LIMIT 1");
  std::int64_t call = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(held.get(), 1, spread_id(call++));
    if (sqlite3_step(held.get()) == SQLITE_ROW) {
      // Copies the three columns into strings, so the floor includes the cost of handing the
      // values out, not just of finding the row.
      for (int column = 0; column < 3; ++column) {
        benchmark::DoNotOptimize(text_column(held.get(), column));
      }
    }
    // Needed before the next bind, which SQLite rejects on a statement that has been stepped and
    // not reset. It also ends the read, so no read lock stays behind between calls.
    sqlite3_reset(held.get());
  }
}
BENCHMARK(held_node_data)->Name("held/get_node_data")->Unit(benchmark::kMicrosecond);

void project_nodeid_from_key(benchmark::State& state) {
  const NodeFolder folder;
  fill_nodes(folder.database(), kLookupNodes);
  const std::vector<std::string> keys = some_keys(folder.database());
  const Node node = folder.node();
  std::size_t call = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        database_query::get_nodeid_from_rsapubkey(node, keys[call++ % keys.size()]));
  }
}
BENCHMARK(project_nodeid_from_key)
    ->Name("project/get_nodeid_from_rsapubkey")
    ->Unit(benchmark::kMicrosecond);

void held_nodeid_from_key(benchmark::State& state) {
  NodeFolder node;
  fill_nodes(node.database(), kLookupNodes);
  const std::vector<std::string> keys = some_keys(node.database());
  const HeldStatement held(node.database(), "SELECT id FROM node WHERE pubkey = ?");
  std::size_t call = 0;
  for (auto _ : state) {
    const std::string& key = keys[call++ % keys.size()];
    // The explicit length spares SQLite a search for the end of the long key. The key is not
    // copied; `keys` is declared before `held` and so outlives the statement bound to it.
    sqlite3_bind_text(held.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    if (sqlite3_step(held.get()) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(held.get(), 0));
    }
    sqlite3_reset(held.get());
  }
}
BENCHMARK(held_nodeid_from_key)
    ->Name("held/get_nodeid_from_rsapubkey")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace trelmovane::bench
