// Shared pieces of the benchmarks: a node folder with its database.
#ifndef TRELMOVANE_BENCH_SUPPORT_HPP
#define TRELMOVANE_BENCH_SUPPORT_HPP

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "support/sql.hpp"
#include "support/temporary_folder.hpp"
#include "support/temporary_node_folder.hpp"

namespace trelmovane::bench {

// Shared with the tests: the temporary folder, and statements run on a
// database file through the sqlite3 C library.
using testing::run_sql;
using testing::TemporaryFolder;

// The tests' temporary node folder, program and working directory while it
// lives, with the node database and its default settings (whose creation is
// no part of any measurement). Removed on destruction.
class NodeFolder : public testing::TemporaryNodeFolder {
 public:
  NodeFolder() : TemporaryNodeFolder({.database = true}) {}
};

// Sends the node's console lines to a sink while it lives, so that the
// lines that operations print (insert_node's insertion line, say) cost no
// terminal output in a measurement.
class QuietConsole {
 public:
  QuietConsole() : previous_(std::cout.rdbuf(sink_.rdbuf())) {}
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;
  ~QuietConsole() { std::cout.rdbuf(previous_); }
  // Drops what was printed so far, so that the sink does not grow over a
  // long run.
  void clear() { sink_.str({}); }

 private:
  std::ostringstream sink_;
  std::streambuf* previous_;
};

// The node table as the node database declares it.
extern const char* const kNodeTable;

// Adds `count` validated nodes with identity-sized keys (1100 hex characters)
// at distinct addresses.
void fill_nodes(const std::string& database, std::int64_t count);

}  // namespace trelmovane::bench

#endif  // TRELMOVANE_BENCH_SUPPORT_HPP
