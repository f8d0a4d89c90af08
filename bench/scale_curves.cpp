// How the operations whose work grows with the node grow: the status
// listings, the finger count and the random draws on nodes of 1,000, 10,000
// and 100,000 rows and files. No baseline: the figures are read against each
// other (see README.md); `make bench` builds this program and does not run it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "support.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"
#include "trelmovane/store/locator.hpp"

namespace trelmovane::bench {
namespace {

constexpr int kFilesPerFolder = 100;

// `count` sparse files of 1,000 bytes named file<i> in `folder`.
void make_files(const std::filesystem::path& folder, std::int64_t first, std::int64_t count,
                const std::string& suffix = "") {
  std::filesystem::create_directories(folder);
  for (std::int64_t i = first; i < first + count; ++i) {
    const auto path = folder / ("file" + std::to_string(i) + suffix);
    std::ofstream{path};
    std::filesystem::resize_file(path, 1000);
  }
}

// A node with `rows` of each kind: owned items with their files, one finger
// on each, shared items with their files (100 to a folder), and nodes.
std::unique_ptr<NodeFolder> make_node(std::int64_t rows) {
  auto node = std::make_unique<NodeFolder>();
  const std::string database = node->database();
  const std::string numbers =
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(rows - 1) + ") ";
  run_sql(database, numbers +
                        "INSERT INTO data_owned (name, originalfilename, key, wanted_fingers) "
                        "SELECT 'file' || i, 'original' || i, 'k', 10 FROM n");
  run_sql(database, numbers + "INSERT INTO finger (nodeid, dataid) SELECT i + 1, i + 1 FROM n");
  run_sql(database,
          numbers + "INSERT INTO data_shared (name, pubkey) SELECT 'shared' || i, 'k' FROM n");
  fill_nodes(database, rows);
  make_files(node->path() / "data" / "local", 0, rows, ".aes");
  for (std::int64_t first = 0; first < rows; first += kFilesPerFolder) {
    make_files(node->path() / "data" / std::to_string(first / kFilesPerFolder), first,
               kFilesPerFolder);
  }
  return node;
}

// One node per size, made at its first use and kept for the whole run.
const NodeFolder& node_of(std::int64_t rows) {
  static std::unique_ptr<NodeFolder> nodes[3];
  const int slot = rows == 1000 ? 0 : rows == 10000 ? 1 : 2;
  if (!nodes[slot]) nodes[slot] = make_node(rows);
  std::filesystem::current_path(nodes[slot]->path());
  locator::set_module_path(nodes[slot]->path());
  return *nodes[slot];
}

class QuietConsole {
 public:
  QuietConsole() : previous_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~QuietConsole() { std::cout.rdbuf(previous_); }
  void clear() { sink_.str({}); }

 private:
  std::ostringstream sink_;
  std::streambuf* previous_;
};

void owned_listing(benchmark::State& state) {
  node_of(state.range(0));
  QuietConsole quiet;
  for (auto _ : state) {
    database_query::flush_owned_data();
    quiet.clear();
  }
}

void shared_summary(benchmark::State& state) {
  node_of(state.range(0));
  QuietConsole quiet;
  for (auto _ : state) {
    database_query::flush_shared_data();
    quiet.clear();
  }
}

void finger_count(benchmark::State& state) {
  node_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(database_query::get_number_of_fingers(1));
}

void owned_draw(benchmark::State& state) {
  node_of(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(database_connection::query_all(
        "SELECT id, name FROM data_owned ORDER BY RANDOM() LIMIT 1;"));
  }
}

void finger_draw(benchmark::State& state) {
  node_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(database_query::get_random_finger_id());
}

void node_draw(benchmark::State& state) {
  node_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(database_query::get_random_node_id());
}

#define TRELMOVANE_CURVE(function, name) \
  BENCHMARK(function)->Name(name)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)

TRELMOVANE_CURVE(owned_listing, "curve/flush_owned_data");
TRELMOVANE_CURVE(shared_summary, "curve/flush_shared_data");
TRELMOVANE_CURVE(finger_count, "curve/get_number_of_fingers");
TRELMOVANE_CURVE(owned_draw, "curve/owned_item_draw");
TRELMOVANE_CURVE(finger_draw, "curve/get_random_finger_id");
TRELMOVANE_CURVE(node_draw, "curve/get_random_node_id");

}  // namespace
}  // namespace trelmovane::bench
