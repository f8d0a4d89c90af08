// A node folder for the targets that go through the node database: made once
// per process, with the default settings, in memory-backed storage where the
// system has it (every write commits, and a disk would make each input slow).
// The node's console lines are not wanted among the fuzzer's: standard output
// is discarded.
#ifndef TRELMOVANE_FUZZ_FUZZ_NODE_FOLDER_HPP
#define TRELMOVANE_FUZZ_FUZZ_NODE_FOLDER_HPP

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "fuzz_support.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/generate_database.hpp"
#include "trelmovane/store/locator.hpp"

namespace trelmovane::fuzzing {

class NodeFolder {
 public:
  NodeFolder() {
    namespace fs = std::filesystem;
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    path_ = base / ("trelmovane-fuzz-" + std::to_string(std::random_device{}()));
    fs::create_directories(path_);
    require(std::freopen("/dev/null", "w", stdout) != nullptr, "standard output is discarded");
    locator::set_module_path(path_);
    generate_database::create_software_database();
  }
  NodeFolder(const NodeFolder&) = delete;
  NodeFolder& operator=(const NodeFolder&) = delete;
  ~NodeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::filesystem::path path_;
};

// The one node folder of this process, made at the first call.
inline void use_node_folder() { static const NodeFolder folder; }

}  // namespace trelmovane::fuzzing

#endif  // TRELMOVANE_FUZZ_FUZZ_NODE_FOLDER_HPP
