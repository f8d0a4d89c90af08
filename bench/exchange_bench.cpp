// The storage walk beside a raw openat/readdir/fstatat walk and `du -sb`, and
// the swap candidate selection beside one swap policy decision.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "node_folder/storage_walk.hpp"
#include "raw_walk.hpp"
#include "support.hpp"
#include "trelmovane/exchange/accept_swicharoo.hpp"
#include "trelmovane/node.hpp"
#include "trelmovane/node_folder.hpp"

namespace trelmovane::bench {
namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

// Every figure of this program carries the storage walks that one call made,
// the library's own walk of the data folder: Google Benchmark's CSV output
// (bench/report.sh) needs the same counters on every run.
class WalkCounter {
 public:
  explicit WalkCounter(benchmark::State& state)
      : state_(state), before_(node_folder::detail::storage_walks_made()) {}
  WalkCounter(const WalkCounter&) = delete;
  WalkCounter& operator=(const WalkCounter&) = delete;
  ~WalkCounter() {
    const std::uint64_t walks = node_folder::detail::storage_walks_made() - before_;
    state_.counters["walks_per_call"] =
        benchmark::Counter(static_cast<double>(walks) / static_cast<double>(state_.iterations()));
  }

 private:
  benchmark::State& state_;
  std::uint64_t before_;
};

// 100,000 shared files in 1,000 folders below data/, made once.
const NodeFolder& data_folder() {
  static const NodeFolder node;
  static const bool filled = [] {
    for (int f = 0; f < kFolders; ++f) {
      const auto directory = node.path() / "data" / std::to_string(f + 1);
      std::filesystem::create_directories(directory);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        std::ofstream(directory / ("file" + std::to_string(i)))
            << std::string(static_cast<std::size_t>(i + 1), 'x');
      }
    }
    return true;
  }();
  (void)filled;
  return node;
}

void project_walk(benchmark::State& state) {
  const Node node = data_folder().node();
  const WalkCounter walks(state);
  for (auto _ : state) benchmark::DoNotOptimize(node_folder::shared_storage_size(node));
}
BENCHMARK(project_walk)->Name("project/shared_files_size_walk")->Unit(benchmark::kMillisecond);

void baseline_walk(benchmark::State& state) {
  const NodeFolder& node = data_folder();
  const std::string data = (node.path() / "data").string();
  const WalkCounter walks(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        raw_walk(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), true));
  }
}
BENCHMARK(baseline_walk)->Name("baseline/shared_files_size_walk")->Unit(benchmark::kMillisecond);

// The same walk against the du command, which the project's call must beat.
void project_walk_vs_du(benchmark::State& state) { project_walk(state); }
BENCHMARK(project_walk_vs_du)->Name("project/shared_files_size_du")->Unit(benchmark::kMillisecond);

void baseline_du(benchmark::State& state) {
  const NodeFolder& node = data_folder();
  const std::string command = "du -sb '" + (node.path() / "data").string() + "' >/dev/null";
  const WalkCounter walks(state);
  for (auto _ : state) benchmark::DoNotOptimize(std::system(command.c_str()));
}
BENCHMARK(baseline_du)->Name("baseline/shared_files_size_du")->Unit(benchmark::kMillisecond);

// --- Swap candidate selection -------------------------------------------------------
// A node that keeps many files of others: 20 owned items that want fingers,
// the policy MAX_DOUBLE and an offer larger than twice every owned file, so
// that all 49 draws reach the policy and are refused. Selection and decision
// run on the same node: the selection should cost about one decision.

constexpr int kOwnedItems = 20;
constexpr std::int64_t kOwnedFileSize = 1000;
constexpr std::int64_t kOffered = 2 * kOwnedFileSize + 1;
const std::string kPartnerKey = "30820122partner";

void add_swap_scenario(const NodeFolder& node) {
  run_sql(node.database(),
          "UPDATE configuration_string SET value = 'MAX_DOUBLE' WHERE name = 'swicharoo_policy'; "
          "UPDATE configuration_int SET value = 1000 WHERE name = 'swicharoo_minsize_accept_all'; "
          "INSERT INTO node (ip, port, pubkey) VALUES ('10.0.0.1', '1', '" +
              kPartnerKey + "')");
  std::filesystem::create_directories(node.path() / "data" / "local");
  for (int i = 0; i < kOwnedItems; ++i) {
    const std::string name = "item" + std::to_string(i);
    run_sql(node.database(),
            "INSERT INTO data_owned (name, key, wanted_fingers) VALUES ('" + name + "', 'k', 10)");
    std::ofstream(node.path() / "data" / "local" / (name + ".aes"))
        << std::string(kOwnedFileSize, 'x');
  }
}

// 10,000 shared files in 100 folders, made once; sparse, so that they take
// no disk blocks.
const NodeFolder& swap_node_10000() {
  static const NodeFolder node;
  static const bool filled = [] {
    for (int f = 0; f < kFolders / 10; ++f) {
      const auto directory = node.path() / "data" / std::to_string(f + 1);
      std::filesystem::create_directories(directory);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        const auto path = directory / ("file" + std::to_string(i));
        std::ofstream{path};
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(i + 1));
      }
    }
    add_swap_scenario(node);
    return true;
  }();
  (void)filled;
  return node;
}

// The walk benchmarks' 100,000 shared files, with the scenario added.
const NodeFolder& swap_node_100000() {
  static const bool added = [] {
    add_swap_scenario(data_folder());
    return true;
  }();
  (void)added;
  return data_folder();
}

void select_candidate(benchmark::State& state, const NodeFolder& folder) {
  const Node node = folder.node();
  const WalkCounter walks(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(accept_swicharoo::get_valid_dataid_needing_finger_for_swicharoo(
        node, kOffered, kPartnerKey, "peer"));
  }
}

void decide_once(benchmark::State& state, const NodeFolder& folder) {
  const Node node = folder.node();
  const WalkCounter walks(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        accept_swicharoo::do_accept_swicharoo(node, kOwnedFileSize, kOffered, false));
  }
}

void project_selection_10000(benchmark::State& state) {
  select_candidate(state, swap_node_10000());
}
BENCHMARK(project_selection_10000)
    ->Name("project/swap_selection_10000_files")
    ->Unit(benchmark::kMillisecond);

void baseline_selection_10000(benchmark::State& state) { decide_once(state, swap_node_10000()); }
BENCHMARK(baseline_selection_10000)
    ->Name("baseline/swap_selection_10000_files")
    ->Unit(benchmark::kMillisecond);

void project_selection_100000(benchmark::State& state) {
  select_candidate(state, swap_node_100000());
}
BENCHMARK(project_selection_100000)
    ->Name("project/swap_selection_100000_files")
    ->Unit(benchmark::kMillisecond);

void baseline_selection_100000(benchmark::State& state) { decide_once(state, swap_node_100000()); }
BENCHMARK(baseline_selection_100000)
    ->Name("baseline/swap_selection_100000_files")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trelmovane::bench
