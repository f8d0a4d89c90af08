// Shared pieces of the benchmarks: a node folder with its database.
#ifndef TRELMOVANE_BENCH_SUPPORT_HPP
#define TRELMOVANE_BENCH_SUPPORT_HPP

#include <filesystem>
#include <string>

namespace trelmovane::bench {

// A temporary node folder, program and working directory while it lives, with
// the node database and its default settings. Removed on destruction.
class NodeFolder {
 public:
  NodeFolder();
  NodeFolder(const NodeFolder&) = delete;
  NodeFolder& operator=(const NodeFolder&) = delete;
  ~NodeFolder();

  const std::filesystem::path& path() const noexcept { return path_; }
  std::string database() const { return (path_ / "trelmovane.db").string(); }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// Runs statements on the node database through the sqlite3 C library.
void run_sql(const std::string& database, const std::string& statements);

}  // namespace trelmovane::bench

#endif  // TRELMOVANE_BENCH_SUPPORT_HPP
