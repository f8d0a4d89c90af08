// The whole setup run, offline, beside `openssl genrsa 4096`: both are
// dominated by the search for two 2048-bit primes, whose time varies widely
// from run to run, hence 30 runs each and their medians.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "support.hpp"

namespace trelmovane::bench {
namespace {

void project_setup(benchmark::State& state) {
  const TemporaryFolder folder;
  std::filesystem::copy_file(TRELMOVANE_SETUP_EXECUTABLE, folder.path() / "setup");
  const std::string command = "cd '" + folder.path().string() + "' && ./setup >/dev/null 2>&1";
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* name : {"trelmovane.db", "secret_key", "public_key"}) {
      std::filesystem::remove(folder.path() / name);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(std::system(command.c_str()));
  }
}
BENCHMARK(project_setup)
    ->Name("project/setup_run")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30);

void baseline_genrsa(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::system("openssl genrsa 4096 >/dev/null 2>&1"));
}
BENCHMARK(baseline_genrsa)
    ->Name("baseline/setup_run")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30);

}  // namespace
}  // namespace trelmovane::bench
