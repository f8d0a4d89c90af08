// What the lookup indexes cost and what one statement costs, on a node of
// 100,000 rows of each kind.
//
// index_write_<operation>: a write that keeps the indexes up to date
// (project/) beside the same write on the same node without the indexes
// (baseline/), as a node made before them has it.
//
// lookup_<operation>: one indexed lookup through the library, which opens a
// connection of its own for it (project/), beside plain C doing the same
// open, prepare, bind, step, finalize and close (baseline/), and beside the
// same statement on a connection kept open, prepared afresh each time
// (kept_open/): the floor that a connection per operation stands on.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "support.hpp"
#include "trelmovane/node.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane::bench {
namespace {

constexpr std::int64_t kRows = 100000;

// A node of kRows nodes (identity-sized keys), owned items with 3 fingers and
// 3 address records each, and shared items; with or without the indexes.
class FilledNode {
 public:
  explicit FilledNode(bool indexed) {
    const std::string database = folder_.database();
    fill_nodes(database, kRows);
    const std::string n =
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kRows - 1) + ") ";
    const std::string three = "(SELECT 0 AS j UNION ALL SELECT 1 UNION ALL SELECT 2)";
    run_sql(database,
            "INSERT INTO rsa (privkey, pubkey) VALUES ('private', 'OWN');" + n +
                "INSERT INTO data_owned (name, key) SELECT 'item' || i, 'k' FROM n;" + n +
                "INSERT INTO finger (nodeid, dataid) SELECT (i * 3 + j) % " +
                std::to_string(kRows) + " + 1, i + 1 FROM n, " + three + " ORDER BY i, j;" + n +
                "INSERT INTO address (pubkey, ip, port, dataid) SELECT 'key' || (i * 3 + j), "
                "'10.0.0.1', '1', i + 1 FROM n, " +
                three + " ORDER BY i, j;" + n +
                "INSERT INTO data_shared (name, pubkey) SELECT 'shared' || i, 'owner' FROM n;");
    if (!indexed) {
      for (const char* index : {"node_pubkey", "finger_dataid", "address_dataid", "folder_pubkey",
                                "configuration_string_name", "configuration_int_name"}) {
        run_sql(database, std::string("DROP INDEX ") + index);
      }
    }
    std::string key =
        run_sql(database, "SELECT pubkey FROM node WHERE id = " + std::to_string(kRows / 2));
    key.pop_back();
    middle_key_ = key;
  }

  const std::string& database() const { return database_; }
  const std::string& middle_key() const { return middle_key_; }
  Node node() const { return folder_.node(); }

 private:
  NodeFolder folder_;
  std::string database_ = folder_.database();
  std::string middle_key_;
};

// Both nodes, made at their first use and kept for the whole run.
const FilledNode& filled_node(bool indexed) {
  static std::map<bool, std::unique_ptr<FilledNode>> nodes;
  std::unique_ptr<FilledNode>& slot = nodes[indexed];
  if (!slot) slot = std::make_unique<FilledNode>(indexed);
  return *slot;
}

// --- Writes that keep the indexes up to date ---------------------------------

template <typename Write>
void measure_write(benchmark::State& state, bool indexed, Write write) {
  const Node node = filled_node(indexed).node();
  QuietConsole quiet;
  // Each call writes a row of its own; the count goes on across repetitions.
  static std::map<bool, std::int64_t> calls;
  for (auto _ : state) {
    write(node, ++calls[indexed]);
    quiet.clear();
  }
}

void insert_node(const Node& node, std::int64_t call) {
  database_query::insert_node(node, "10.200.0.1", 20000, "new-node-" + std::to_string(call),
                              "bench");
}
void insert_finger(const Node& node, std::int64_t call) {
  database_query::insert_finger(node, 7, kRows + call);
}
void add_address(const Node& node, std::int64_t call) {
  database_query::add_address(node, kRows + call, "10.0.0.3", 3, "new-" + std::to_string(call),
                              Value{std::string("digest")}, Value{std::string("encrypted")});
}
void insert_data_shared(const Node& node, std::int64_t call) {
  database_query::insert_data_shared(node, "new-shared-" + std::to_string(call), "owner");
}

#define TRELMOVANE_INDEX_WRITE(operation)                                  \
  BENCHMARK_CAPTURE(measure_write, project_##operation, true, operation)   \
      ->Name("project/index_write_" #operation);                           \
  BENCHMARK_CAPTURE(measure_write, baseline_##operation, false, operation) \
      ->Name("baseline/index_write_" #operation)

TRELMOVANE_INDEX_WRITE(insert_node);
TRELMOVANE_INDEX_WRITE(insert_finger);
TRELMOVANE_INDEX_WRITE(add_address);
TRELMOVANE_INDEX_WRITE(insert_data_shared);

// --- One indexed lookup: node_exists on its own connection --------------------

constexpr const char* kNodeExists = "SELECT id FROM node WHERE pubkey = ? LIMIT 1";

bool c_node_exists(sqlite3* db, const std::string& key) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, kNodeExists, -1, &statement, nullptr);
  sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  const bool found = sqlite3_step(statement) == SQLITE_ROW;
  sqlite3_finalize(statement);
  return found;
}

void project_lookup(benchmark::State& state) {
  const FilledNode& n = filled_node(true);
  const Node node = n.node();
  for (auto _ : state) benchmark::DoNotOptimize(database_query::node_exists(node, n.middle_key()));
}
BENCHMARK(project_lookup)->Name("project/lookup_node_exists");

void baseline_lookup(benchmark::State& state) {
  const FilledNode& n = filled_node(true);
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(n.database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    benchmark::DoNotOptimize(c_node_exists(db, n.middle_key()));
    sqlite3_close(db);
  }
}
BENCHMARK(baseline_lookup)->Name("baseline/lookup_node_exists");

void kept_open_lookup(benchmark::State& state) {
  const FilledNode& n = filled_node(true);
  sqlite3* db = nullptr;
  sqlite3_open_v2(n.database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(c_node_exists(db, n.middle_key()));
  sqlite3_close(db);
}
BENCHMARK(kept_open_lookup)->Name("kept_open/lookup_node_exists");

}  // namespace
}  // namespace trelmovane::bench
