// gzip and gunzip of 64 MiB beside raw zlib, and gzip beside the pigz
// program on two threads.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "support.hpp"
#include "trelmovane/util/helpers.hpp"

namespace trelmovane::bench {
namespace {

constexpr std::size_t kBytes = 64u << 20;

// Mixed content: runs of generated text alternating with runs of random
// bytes, a quarter of the whole, as data folders of text and binaries hold.
const Bytes& mixed_data() {
  static const Bytes data = [] {
    static const char* const kWords[] = {"node ", "finger ", "swicharoo ", "storage ", "address ",
                                         "the ",  "of ",     "data ",      "version ", "peer\n"};
    std::mt19937_64 random(2026);
    Bytes bytes;
    bytes.reserve(kBytes);
    while (bytes.size() < kBytes) {
      for (int i = 0; i < 3000 && bytes.size() < kBytes; ++i) {
        const std::string word = kWords[random() % 10];
        bytes.insert(bytes.end(), word.begin(), word.end());
      }
      for (int i = 0; i < 4096 && bytes.size() < kBytes; ++i)
        bytes.push_back(static_cast<std::uint8_t>(random()));
    }
    bytes.resize(kBytes);
    return bytes;
  }();
  return data;
}

Bytes zlib_gzip(const Bytes& data) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&stream, data.size()));
  stream.next_in = const_cast<Bytes::value_type*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The compressed size beside the time, to compare the price of speed.
void count_size(benchmark::State& state, std::size_t compressed) {
  state.counters["compressed_bytes"] = static_cast<double>(compressed);
}

// gzip with as many threads as the hardware offers.
void project_gzip(benchmark::State& state) {
  const Bytes& data = mixed_data();
  std::size_t compressed = 0;
  for (auto _ : state) {
    const Bytes stream = helpers::gzip(data);
    compressed = stream.size();
    benchmark::DoNotOptimize(stream.data());
  }
  count_size(state, compressed);
}
BENCHMARK(project_gzip)->Name("project/gzip_64MiB")->Unit(benchmark::kMillisecond)->Iterations(1);

// One deflate call at level 9 over the whole input.
void baseline_gzip(benchmark::State& state) {
  const Bytes& data = mixed_data();
  std::size_t compressed = 0;
  for (auto _ : state) {
    const Bytes stream = zlib_gzip(data);
    compressed = stream.size();
    benchmark::DoNotOptimize(stream.data());
  }
  count_size(state, compressed);
}
BENCHMARK(baseline_gzip)->Name("baseline/gzip_64MiB")->Unit(benchmark::kMillisecond)->Iterations(1);

// The pigz program at level 9 on two threads, from a file in the page cache to
// a file, started as a process each time.
void pigz_gzip(benchmark::State& state) {
  if (std::system("command -v pigz >/dev/null 2>&1") != 0) {
    state.SkipWithError("no pigz command: run scripts/install-deps test");
    return;
  }
  const TemporaryFolder folder;
  const std::filesystem::path input = folder.path() / "mixed";
  const std::filesystem::path output = folder.path() / "mixed.gz";
  std::ofstream(input, std::ios::binary)
      .write(reinterpret_cast<const char*>(mixed_data().data()),
             static_cast<std::streamsize>(mixed_data().size()));
  const std::string command = "pigz -9 -p2 -c " + input.string() + " > " + output.string();
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("pigz failed");
  }
  count_size(state, static_cast<std::size_t>(std::filesystem::file_size(output)));
}
BENCHMARK(pigz_gzip)->Name("pigz_p2/gzip_64MiB")->Unit(benchmark::kMillisecond)->Iterations(1);

void project_gunzip(benchmark::State& state) {
  const Bytes compressed = zlib_gzip(mixed_data());
  for (auto _ : state) benchmark::DoNotOptimize(helpers::gunzip(compressed));
}
BENCHMARK(project_gunzip)->Name("project/gunzip_64MiB")->Unit(benchmark::kMillisecond);

void baseline_gunzip(benchmark::State& state) {
  const Bytes compressed = zlib_gzip(mixed_data());
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[kBytes]);
    z_stream stream{};
    inflateInit2(&stream, 31);
    stream.next_in = const_cast<Bytes::value_type*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = out.get();
    stream.avail_out = static_cast<uInt>(kBytes);
    inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    benchmark::DoNotOptimize(out.get());
  }
}
BENCHMARK(baseline_gunzip)->Name("baseline/gunzip_64MiB")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trelmovane::bench
