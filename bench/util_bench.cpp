// gzip and gunzip of 64 MiB beside raw zlib.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>

#include "trelmovane/util/helpers.hpp"

namespace trelmovane::bench {
namespace {

constexpr std::size_t kBytes = 64u << 20;

// Mixed content: runs of generated text alternating with runs of random
// bytes, a quarter of the whole, as data folders of text and binaries hold.
const Bytes& mixed_data() {
  static const Bytes data = [] {
    static const char* const kWords[] = {"node ", "finger ", "swicharoo ", "storage ", "address ",
                                         "the ", "of ", "data ", "version ", "peer\n"};
    std::mt19937_64 random(2026);
    Bytes bytes;
    bytes.reserve(kBytes);
    while (bytes.size() < kBytes) {
      for (int i = 0; i < 3000 && bytes.size() < kBytes; ++i) {
        const std::string word = kWords[random() % 10];
        bytes.insert(bytes.end(), word.begin(), word.end());
      }
      for (int i = 0; i < 4096 && bytes.size() < kBytes; ++i) bytes.push_back(static_cast<std::uint8_t>(random()));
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

void project_gzip(benchmark::State& state) {
  const Bytes& data = mixed_data();
  for (auto _ : state) benchmark::DoNotOptimize(helpers::gzip(data));
}
BENCHMARK(project_gzip)->Name("project/gzip_64MiB")->Unit(benchmark::kMillisecond)->Iterations(1);

void baseline_gzip(benchmark::State& state) {
  const Bytes& data = mixed_data();
  for (auto _ : state) benchmark::DoNotOptimize(zlib_gzip(data));
}
BENCHMARK(baseline_gzip)->Name("baseline/gzip_64MiB")->Unit(benchmark::kMillisecond)->Iterations(1);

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
