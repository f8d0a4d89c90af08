// Every random draw on a node of 100,000 nodes with identity-sized keys
// (1,100 hex characters), the validated nodes' draw at 0, 30, 1 % and 50 %
// of them validated (project/), beside one lookup of a node by id through
// the library on the same node (baseline/). Goal: each ratio at most 5.
//
// Then the page size: a lookup by key on that node, whose database has the
// 8 KiB pages of new databases (project/), beside the same lookup on the same
// nodes in a database of 4 KiB pages (page_4KiB/). Each side carries its
// database's size in bytes (database_bytes) and the size of its key index
// (key_index_bytes).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support.hpp"
#include "trelmovane/node.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane::bench {
namespace {

using namespace database_query;

constexpr std::int64_t kNodes = 100000;
constexpr std::int64_t kLookedUp = kNodes / 2;

// The nodes, an owned item with a key and a finger for each node, made once.
void fill(const NodeFolder& node) {
  fill_nodes(node.database(), kNodes);
  run_sql(node.database(),
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(kNodes) +
              ") INSERT INTO data_owned (name, key, data_version) SELECT 'item' || i, 'k', 2 "
              "FROM n; INSERT INTO finger (nodeid, dataid) SELECT id, id FROM data_owned");
}

const NodeFolder& node_8KiB() {
  static const std::unique_ptr<NodeFolder> node = [] {
    auto made = std::make_unique<NodeFolder>();
    fill(*made);
    return made;
  }();
  return *node;
}

const NodeFolder& node_4KiB() {
  static const std::unique_ptr<NodeFolder> node = [] {
    auto made = std::make_unique<NodeFolder>();
    // As a database made before: 4 KiB pages, from its empty state.
    run_sql(made->database(), "PRAGMA page_size = 4096; VACUUM");
    fill(*made);
    return made;
  }();
  return *node;
}

// Validates `validated` of the nodes, spread over the whole table, unless
// they are validated already.
void validate(const NodeFolder& node, std::int64_t validated) {
  static std::int64_t current = -1;
  if (current == validated) return;
  run_sql(node.database(), "UPDATE node SET last_connection_unixtime = CASE WHEN id * 7919 % " +
                               std::to_string(kNodes) + " < " + std::to_string(validated) +
                               " THEN '2026-12-16 12:00:00' ELSE 0 END");
  current = validated;
}

std::int64_t bytes_of(const NodeFolder& node, const std::string& query) {
  return std::stoll(run_sql(node.database(), query));
}

void set_sizes(benchmark::State& state, const NodeFolder& node) {
  state.counters["database_bytes"] = static_cast<double>(
      bytes_of(node, "SELECT page_count * page_size FROM pragma_page_count, pragma_page_size"));
  state.counters["key_index_bytes"] = static_cast<double>(
      bytes_of(node, "SELECT SUM(pgsize) FROM dbstat WHERE name = 'node_pubkey'"));
}

void lookup_by_id(benchmark::State& state) {
  const Node node = node_8KiB().node();
  for (auto _ : state) benchmark::DoNotOptimize(get_node_data(node, kLookedUp));
}

// Each figure is named with the node's size: draw_bench measures the same
// draws under their own names, and report.sh pairs the figures of all
// programs by name.
void register_draw(const std::string& draw_name, std::int64_t validated,
                   void (*draw)(const Node&)) {
  const std::string figure = draw_name + "_100000_nodes";
  benchmark::RegisterBenchmark(("project/" + figure).c_str(), [validated,
                                                               draw](benchmark::State& state) {
    validate(node_8KiB(), validated);
    const Node node = node_8KiB().node();
    for (auto _ : state) draw(node);
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("baseline/" + figure).c_str(), lookup_by_id)
      ->Unit(benchmark::kMicrosecond);
}

void lookup_by_key(benchmark::State& state, const NodeFolder& folder) {
  const std::string key =
      run_sql(folder.database(), "SELECT pubkey FROM node WHERE id = " + std::to_string(kLookedUp));
  const std::string pubkey = key.substr(0, key.size() - 1);  // without its line end
  set_sizes(state, folder);
  const Node node = folder.node();
  for (auto _ : state) benchmark::DoNotOptimize(get_nodeid_from_rsapubkey(node, pubkey));
}

const bool kRegistered = [] {
  // The lookups by key come first: the CSV output (bench/report.sh) takes its
  // columns from the first figure, and only they carry the sizes.
  benchmark::RegisterBenchmark("project/lookup_by_key_100000_nodes", [](benchmark::State& state) {
    lookup_by_key(state, node_8KiB());
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("page_4KiB/lookup_by_key_100000_nodes", [](benchmark::State& state) {
    lookup_by_key(state, node_4KiB());
  })->Unit(benchmark::kMicrosecond);
  constexpr std::int64_t kOnePercent = kNodes / 100;
  constexpr std::int64_t kHalf = kNodes / 2;
  const auto validated_draw = [](const Node& node) {
    benchmark::DoNotOptimize(get_random_node_id(node, true));
  };
  register_draw("get_random_node_id_validated_none", 0, validated_draw);
  register_draw("get_random_node_id_validated_30", 30, validated_draw);
  register_draw("get_random_node_id_validated_1pct", kOnePercent, validated_draw);
  register_draw("get_random_node_id_validated_50pct", kHalf, validated_draw);
  register_draw("get_random_node_id_all", kHalf, [](const Node& node) {
    benchmark::DoNotOptimize(get_random_node_id(node, false));
  });
  register_draw("get_random_local_data_id", kHalf,
                [](const Node& node) { benchmark::DoNotOptimize(get_random_local_data_id(node)); });
  register_draw("get_random_finger_id", kHalf,
                [](const Node& node) { benchmark::DoNotOptimize(get_random_finger_id(node)); });
  register_draw("get_stale_data_fingers", kHalf,
                [](const Node& node) { benchmark::DoNotOptimize(get_stale_data_fingers(node)); });
  return true;
}();

}  // namespace
}  // namespace trelmovane::bench
