// Shared pieces of the fuzz targets: splitting one input into parts, keys read
// from the public vectors, and a check that stops the run on a broken promise.
#ifndef TRELMOVANE_FUZZ_FUZZ_SUPPORT_HPP
#define TRELMOVANE_FUZZ_FUZZ_SUPPORT_HPP

#include <openssl/crypto.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>

#include "trelmovane/crypto/rsa_helper.hpp"

namespace trelmovane::fuzzing {

// Stops the process so that the fuzzer (or the replay test) reports the input.
inline void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

// Releases OpenSSL's per-thread state (its error queue above all) when one
// input is done. The queue keeps buffers that one call allocates and a later
// call frees; libFuzzer takes such an input for a possible leak and runs a
// slow leak check after it. Starting every input from a clean thread keeps
// allocations and frees balanced per input, so real leaks still show.
class OpenSslThreadScope {
 public:
  OpenSslThreadScope() = default;
  OpenSslThreadScope(const OpenSslThreadScope&) = delete;
  OpenSslThreadScope& operator=(const OpenSslThreadScope&) = delete;
  ~OpenSslThreadScope() { OPENSSL_thread_stop(); }
};

// An input read from the front: one length byte, then that many bytes (fewer
// when the input ends first), the rest left for the caller.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const std::uint8_t value = rest_.front();
    rest_ = rest_.subspan(1);
    return value;
  }
  std::span<const std::uint8_t> bytes(std::size_t count) {
    const std::span<const std::uint8_t> taken = rest_.first(std::min(count, rest_.size()));
    rest_ = rest_.subspan(taken.size());
    return taken;
  }
  std::span<const std::uint8_t> sized_part() { return bytes(byte()); }
  std::span<const std::uint8_t> rest() const { return rest_; }

 private:
  std::span<const std::uint8_t> rest_;
};

// The key in column `column` (counted from 1) of the first case of the vector
// file `file_name`. The targets call this once per process, so every run
// uses the key that the seeds taken from the same file were made for.
inline rsa_helper::Key vector_key(const char* file_name, int column) {
  std::ifstream in(std::string(TRELMOVANE_VECTORS_DIR) + "/" + file_name);
  std::string line;
  std::getline(in, line);  // the column names
  std::getline(in, line);
  std::size_t start = 0;
  for (int i = 1; i < column; ++i) start = line.find('\t', start) + 1;
  require(start != 0 || column == 1, "the vector file holds the key column");
  return rsa_helper::import_hex_key(line.substr(start, line.find('\t', start) - start));
}

}  // namespace trelmovane::fuzzing

#endif  // TRELMOVANE_FUZZ_FUZZ_SUPPORT_HPP
