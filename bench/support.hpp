// Shared pieces of the benchmarks: a node folder with its database.
#ifndef TRELMOVANE_BENCH_SUPPORT_HPP
#define TRELMOVANE_BENCH_SUPPORT_HPP

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/sql.hpp"
#include "support/temporary_folder.hpp"

namespace trelmovane::bench {

// Shared with the tests: the temporary folder, and statements run on a
// database file through the sqlite3 C library.
using testing::run_sql;
using testing::TemporaryFolder;

// A temporary node folder, program and working directory while it lives, with
// the node database and its default settings. Removed on destruction.
class NodeFolder {
 public:
  NodeFolder();
  NodeFolder(const NodeFolder&) = delete;
  NodeFolder& operator=(const NodeFolder&) = delete;
  ~NodeFolder();

  const std::filesystem::path& path() const noexcept { return folder_.path(); }
  std::string database() const { return (path() / "trelmovane.db").string(); }

 private:
  TemporaryFolder folder_;
  std::filesystem::path previous_;
};

// The node table as the node database declares it.
extern const char* const kNodeTable;

// Adds `count` validated nodes with identity-sized keys (1100 hex characters)
// at distinct addresses.
void fill_nodes(const std::string& database, std::int64_t count);

}  // namespace trelmovane::bench

#endif  // TRELMOVANE_BENCH_SUPPORT_HPP
