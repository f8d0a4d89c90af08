// The node folder of the targets that go through the node database: the
// tests' temporary node folder, made once per process with the default
// settings, in memory-backed storage where the system has it (every write
// commits, and a disk would make each input slow). The working folder stays
// where libFuzzer writes what it finds. The node's console lines are not
// wanted among the fuzzer's: standard output is discarded.
#ifndef TRELMOVANE_FUZZ_FUZZ_NODE_FOLDER_HPP
#define TRELMOVANE_FUZZ_FUZZ_NODE_FOLDER_HPP

#include <cstdio>
#include <filesystem>

#include "fuzz_support.hpp"
#include "support/temporary_node_folder.hpp"

namespace trelmovane::fuzzing {

inline std::filesystem::path memory_backed_folder() {
  const std::filesystem::path shared_memory("/dev/shm");
  return std::filesystem::is_directory(shared_memory) ? shared_memory : std::filesystem::path();
}

// The one node folder of this process, made at the first call.
inline void use_node_folder() {
  static const bool discarded = std::freopen("/dev/null", "w", stdout) != nullptr;
  require(discarded, "standard output is discarded");
  static const testing::TemporaryNodeFolder folder(
      {.base = memory_backed_folder(), .working_folder = false, .database = true});
}

}  // namespace trelmovane::fuzzing

#endif  // TRELMOVANE_FUZZ_FUZZ_NODE_FOLDER_HPP
