// The C++ side of python_overhead.py: the same calls made from C++, timed the
// same way (the best of several rounds, each the mean of a batch of calls).
// Prints one line per figure: "<figure> <nanoseconds per call>".
//
// Usage: python_overhead_counterpart NODE_FOLDER PRIVATE_KEY_HEX_FILE
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <trelmovane/crypto/encryption.hpp>
#include <trelmovane/crypto/rsa_helper.hpp>
#include <trelmovane/node.hpp>
#include <trelmovane/store/database_query.hpp>
#include <trelmovane/util/helpers.hpp>

namespace tv = trelmovane;

namespace {

// Keeps the compiler from dropping a result.
volatile std::size_t sink = 0;

template <class Call>
double best_nanoseconds_per_call(int rounds, int calls, Call call) {
  double best = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) call();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    const double per_call = spent.count() / calls;
    if (round == 0 || per_call < best) best = per_call;
  }
  return best;
}

// The bulk input of both sides: 64 MiB of letters from a fixed pseudo-random
// sequence (written to bulk.bin in the node folder for the Python side).
tv::Bytes bulk_data() {
  tv::Bytes data(64u << 20);
  std::uint32_t state = 1;
  for (std::size_t i = 0; i < data.size(); ++i) {
    state = state * 1103515245u + 12345u;
    data[i] = static_cast<std::uint8_t>((state >> 16) % 16 + 'a');
  }
  return data;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: python_overhead_counterpart NODE_FOLDER PRIVATE_KEY_HEX_FILE\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const tv::Node node(folder);
  const tv::rsa_helper::Key key = tv::rsa_helper::import_hex_key(read_text(argv[2]));

  const auto report = [](const char* figure, double nanoseconds) {
    std::cout << figure << ' ' << nanoseconds << '\n';
  };
  report("is_my_ip_port", best_nanoseconds_per_call(5, 200, [&] {
           sink = sink + tv::database_query::is_my_ip_port(node, "127.0.0.1", 46000);
         }));
  report("human_readable_file_size", best_nanoseconds_per_call(5, 200000, [] {
           sink = sink + tv::helpers::human_readable_file_size(std::int64_t{1234567}).size();
         }));
  const tv::Bytes text{'s', 'h', 'o', 'r', 't'};
  report("create_digest", best_nanoseconds_per_call(5, 200, [&] {
           sink = sink + tv::rsa_helper::create_digest(text, key).size();
         }));
  const tv::Bytes data = bulk_data();
  // The Python side reads the same bytes.
  std::ofstream(folder / "bulk.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  report("gzip_64MiB",
         best_nanoseconds_per_call(1, 1, [&] { sink = sink + tv::helpers::gzip(data).size(); }));
  const tv::encryption::CipherHelper cipher;
  report("aes_ctr_64MiB",
         best_nanoseconds_per_call(5, 1, [&] { sink = sink + cipher.encrypt(data).size(); }));
  return 0;
}
