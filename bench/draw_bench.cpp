// How the random draws grow with their table: each draw on a node of
// 1,000,000 rows of every kind (project/) beside the same draw on a node of
// 1,000 rows (rows_1000/), and the swap candidate selection with 100,000
// owned items (project/) beside it with 1,000 (items_1000/), all 49 of its
// draws refused by the policy. Goal: each ratio at most 2.
//
// Every node answered once (or one in a hundred, for the draw of a validated
// node among few), every owned item has a key, one finger and a stale
// version; keys are short, so that the node of a million rows stays near
// 150 MB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "support.hpp"
#include "trelmovane/exchange/accept_swicharoo.hpp"
#include "trelmovane/node.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane::bench {
namespace {

using namespace database_query;

constexpr std::int64_t kFewRows = 1000;
constexpr std::int64_t kManyRows = 1000000;
constexpr std::int64_t kManyItems = 100000;

std::string numbers(std::int64_t rows) {
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(rows) + ") ";
}

// Every `validated_every`th node has answered.
void fill_draw_tables(const NodeFolder& node, std::int64_t rows, std::int64_t validated_every) {
  const std::string n = numbers(rows);
  run_sql(node.database(),
          n +
              "INSERT INTO node (ip, port, pubkey, connection_tries, last_connection_unixtime) "
              "SELECT '10.' || (i / 65536) || '.' || (i / 256 % 256) || '.' || (i % 256), "
              "1024 + i % 60000, 'key' || i, 1, CASE WHEN i % " +
              std::to_string(validated_every) +
              " = 0 THEN '2026-12-16 12:00:00' ELSE 0 END FROM n;" + n +
              "INSERT INTO data_owned (name, key, data_version) SELECT 'item' || i, 'k', 2 "
              "FROM n;" +
              n + "INSERT INTO finger (nodeid, dataid) SELECT i, i FROM n;");
}

// The swap scenario of exchange_bench on `items` owned items, each with its
// file: the policy MAX_DOUBLE, and an offer larger than twice every owned
// file and than the size that is accepted without looking.
constexpr std::int64_t kOwnedFileSize = 1000;
constexpr std::int64_t kOffered = 2 * kOwnedFileSize + 1;
const std::string kPartnerKey = "30820122partner";

void fill_swap_scenario(const NodeFolder& node, std::int64_t items) {
  run_sql(node.database(),
          "UPDATE configuration_string SET value = 'MAX_DOUBLE' WHERE name = 'swicharoo_policy';"
          "UPDATE configuration_int SET value = 1000 WHERE name = 'swicharoo_minsize_accept_all';"
          "INSERT INTO node (ip, port, pubkey) VALUES ('10.0.0.1', '1', '" +
              kPartnerKey + "');" + numbers(items) +
              "INSERT INTO data_owned (name, key) SELECT 'item' || i, 'k' FROM n;");
  const std::filesystem::path local = node.path() / "data" / "local";
  std::filesystem::create_directories(local);
  for (std::int64_t i = 1; i <= items; ++i) {
    const std::filesystem::path file = local / ("item" + std::to_string(i) + ".aes");
    std::ofstream{file};
    std::filesystem::resize_file(file, kOwnedFileSize);  // sparse: no disk blocks
  }
}

enum class Kind { draws, draws_among_few_validated, swap };

// One node per kind and size, made at its first use and kept for the run.
const NodeFolder& node_of(Kind kind, std::int64_t rows) {
  static std::map<std::pair<Kind, std::int64_t>, std::unique_ptr<NodeFolder>> nodes;
  std::unique_ptr<NodeFolder>& node = nodes[{kind, rows}];
  if (!node) {
    node = std::make_unique<NodeFolder>();
    switch (kind) {
      case Kind::draws:
        fill_draw_tables(*node, rows, 1);
        break;
      case Kind::draws_among_few_validated:
        fill_draw_tables(*node, rows, 100);
        break;
      case Kind::swap:
        fill_swap_scenario(*node, rows);
    }
  }
  return *node;
}

// The figure at `many` rows as the project's side, at `few` as `few_side`.
// The sizes are not benchmark arguments, which would end up in the names that
// pair the two sides.
void register_growth(const char* figure, Kind kind, std::int64_t few, std::int64_t many,
                     const char* few_side, void (*operation)(const Node&)) {
  for (const auto& [side, rows] : {std::pair{"project", many}, std::pair{few_side, few}}) {
    benchmark::RegisterBenchmark((std::string(side) + "/" + figure).c_str(),
                                 [kind, rows = rows, operation](benchmark::State& state) {
                                   const Node node = node_of(kind, rows).node();
                                   for (auto _ : state) operation(node);
                                 })
        ->Unit(benchmark::kMicrosecond);
  }
}

void draw(void (*operation)(const Node&), const char* figure, Kind kind = Kind::draws) {
  register_growth(figure, kind, kFewRows, kManyRows, "rows_1000", operation);
}

const bool kRegistered = [] {
  draw([](const Node& node) { benchmark::DoNotOptimize(get_random_node_id(node, true)); },
       "get_random_node_id_validated");
  draw([](const Node& node) { benchmark::DoNotOptimize(get_random_node_id(node, true)); },
       "get_random_node_id_validated_1pct", Kind::draws_among_few_validated);
  draw([](const Node& node) { benchmark::DoNotOptimize(get_random_node_id(node, false)); },
       "get_random_node_id_all");
  draw([](const Node& node) { benchmark::DoNotOptimize(get_random_local_data_id(node)); },
       "get_random_local_data_id");
  draw([](const Node& node) { benchmark::DoNotOptimize(get_random_finger_id(node)); },
       "get_random_finger_id");
  draw([](const Node& node) { benchmark::DoNotOptimize(get_stale_data_fingers(node)); },
       "get_stale_data_fingers");
  register_growth(
      "swap_selection_49_refused", Kind::swap, kFewRows, kManyItems, "items_1000",
      [](const Node& node) {
        benchmark::DoNotOptimize(accept_swicharoo::get_valid_dataid_needing_finger_for_swicharoo(
            node, kOffered, kPartnerKey, "peer"));
      });
  return true;
}();

}  // namespace
}  // namespace trelmovane::bench
