// Shared pieces of the benchmarks: a node folder with its database and the
// Node on it.
#ifndef TRELMOVANE_BENCH_SUPPORT_HPP
#define TRELMOVANE_BENCH_SUPPORT_HPP

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>

#include "support/redirected_stream.hpp"
#include "support/sql.hpp"
#include "support/temporary_folder.hpp"
#include "trelmovane/node.hpp"

namespace trelmovane::bench {

// Shared with the tests: the temporary folder, and statements run on a
// database file through the sqlite3 C library.
using testing::run_sql;
using testing::TemporaryFolder;

// Sends the node's console lines to a sink while it lives, so that the
// lines that operations print (insert_node's insertion line, say) cost no
// terminal output in a measurement.
class QuietConsole : public testing::RedirectedStream {
 public:
  QuietConsole() : RedirectedStream(std::cout) {}
};

// A node of a benchmark's own: a fresh temporary folder with the node
// database as a setup run leaves it, with its default settings and the
// ranks of its validated nodes (whose creation is no part of any
// measurement), and the Node made on that folder, through which the
// benchmark calls the library. Neither the program directory nor the
// process's working directory changes, so any number of these may live at
// once. Removed with everything in it on destruction.
class NodeFolder {
 public:
  NodeFolder();
  NodeFolder(const NodeFolder&) = delete;
  NodeFolder& operator=(const NodeFolder&) = delete;

  const std::filesystem::path& path() const noexcept { return folder_.path(); }
  // The node database of this folder.
  std::filesystem::path database() const { return path() / "trelmovane.db"; }
  // The node in this folder. Every copy shares the connections that it keeps
  // open; copy it before a measured loop, not inside it.
  Node node() const { return node_; }

 private:
  TemporaryFolder folder_;
  Node node_;  // after folder_: its connections are closed before the folder goes
};

// The node table as the node database declares it.
extern const char* const kNodeTable;

// Adds `count` validated nodes with identity-sized keys (1100 hex characters)
// at distinct addresses.
void fill_nodes(const std::string& database, std::int64_t count);

}  // namespace trelmovane::bench

#endif  // TRELMOVANE_BENCH_SUPPORT_HPP
