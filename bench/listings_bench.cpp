// The status listings beside what they cannot do without.
//
// flush_owned_data_100k: the owned data listing on a node of 100,000 owned
// items with 3 fingers and a file each (project/), beside the same statements
// and lines in plain C (baseline/): one sqlite3 connection, each statement
// prepared once and bound again per item (the wanted count, the item's finger
// ids, each finger's version, the count at the highest version), one stat per
// item, the same line written to the same sink.
//
// flush_known_nodes_growth: the node listing on 100,000 nodes with
// identity-sized keys (project/) beside the same listing on 1,000 such nodes
// (baseline/): the ratio is how the listing grows for 100 times the nodes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support.hpp"
#include "trelmovane/host.hpp"
#include "trelmovane/node.hpp"
#include "trelmovane/store/database_query.hpp"
#include "trelmovane/util/helpers.hpp"

namespace trelmovane::bench {
namespace {

constexpr std::int64_t kItems = 100000;

// The lines of both sides go to a buffer that is emptied now and then, so
// that neither pays for a terminal.
class LineSink {
 public:
  void write(std::string_view line) {
    buffer_.append(line).push_back('\n');
    if (buffer_.size() > (1 << 20)) buffer_.clear();
  }

 private:
  std::string buffer_;
};

// One node folder per figure, made at its first use and kept for the run.
const NodeFolder& owned_node() {
  static const std::unique_ptr<NodeFolder> node = [] {
    auto made = std::make_unique<NodeFolder>();
    const std::string n =
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kItems - 1) + ") ";
    run_sql(made->database(),
            n +
                "INSERT INTO data_owned (name, originalfilename, key, iv, pubkey) "
                "SELECT 'item' || i, 'original' || i, 'k', 'v', 'OWN' FROM n;" +
                n + "INSERT INTO finger (nodeid, dataid) SELECT (i * 3 + j) % " +
                std::to_string(kItems) +
                " + 1, i + 1 FROM n, (SELECT 0 AS j UNION ALL SELECT 1 UNION ALL SELECT 2) "
                "ORDER BY i, j;");
    const auto folder = made->path() / "data" / "local";
    std::filesystem::create_directories(folder);
    for (std::int64_t i = 0; i < kItems; ++i) {
      const auto path = folder / ("item" + std::to_string(i) + ".aes");
      std::ofstream{path};
      std::filesystem::resize_file(path, 1536);
    }
    return made;
  }();
  return *node;
}

const NodeFolder& node_of(std::int64_t nodes) {
  static std::map<std::int64_t, std::unique_ptr<NodeFolder>> made;
  std::unique_ptr<NodeFolder>& node = made[nodes];
  if (!node) {
    node = std::make_unique<NodeFolder>();
    fill_nodes(node->database().string(), nodes);
  }
  return *node;
}

void project_flush_owned_data(benchmark::State& state) {
  const Node node = owned_node().node();
  LineSink sink;
  host::LineHook previous =
      host::set_line_hook([&sink](std::string_view line) { sink.write(line); });
  for (auto _ : state) database_query::flush_owned_data(node);
  host::set_line_hook(std::move(previous));
}

struct Prepared {
  explicit Prepared(sqlite3* db, const char* text) {
    sqlite3_prepare_v2(db, text, -1, &statement, nullptr);
  }
  ~Prepared() { sqlite3_finalize(statement); }
  sqlite3_stmt* statement = nullptr;
};

std::string column_text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text == nullptr ? "none" : text;
}

void c_flush_owned_data(const NodeFolder& node, LineSink& sink) {
  const std::string database = node.database().string();
  // The node's files are named from its folder, as the library names them.
  const std::string local = (node.path() / "data" / "local").string() + "/";
  sqlite3* db = nullptr;
  sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  {
    Prepared items(db, "SELECT id, name, originalfilename, data_version FROM data_owned");
    Prepared wanted(db, "SELECT wanted_fingers FROM data_owned WHERE id = ?");
    Prepared fingers(db, "SELECT id FROM finger WHERE dataid = ?");
    Prepared version(db, "SELECT data_version FROM finger WHERE id = ?");
    Prepared count(db, "SELECT COUNT(*) FROM finger WHERE dataid = ? AND data_version = ?");
    // The number of items first, as the listing prints it first.
    std::int64_t number = 0;
    while (sqlite3_step(items.statement) == SQLITE_ROW) ++number;
    sqlite3_reset(items.statement);
    sink.write("Owned data: " + std::to_string(number));
    sink.write("<fingers> <Name>    <version>   <Original file/folder name>   <size> ");
    std::vector<std::int64_t> ids;
    while (sqlite3_step(items.statement) == SQLITE_ROW) {
      const std::int64_t id = sqlite3_column_int64(items.statement, 0);
      sqlite3_bind_int64(wanted.statement, 1, id);
      sqlite3_step(wanted.statement);
      const std::string wanted_text = column_text(wanted.statement, 0);
      sqlite3_reset(wanted.statement);
      ids.clear();
      sqlite3_bind_int64(fingers.statement, 1, id);
      while (sqlite3_step(fingers.statement) == SQLITE_ROW) {
        ids.push_back(sqlite3_column_int64(fingers.statement, 0));
      }
      sqlite3_reset(fingers.statement);
      std::int64_t highest = 0;
      for (const std::int64_t finger : ids) {
        sqlite3_bind_int64(version.statement, 1, finger);
        if (sqlite3_step(version.statement) == SQLITE_ROW) {
          highest = std::max<std::int64_t>(highest, sqlite3_column_int64(version.statement, 0));
        }
        sqlite3_reset(version.statement);
      }
      sqlite3_bind_int64(count.statement, 1, id);
      sqlite3_bind_int64(count.statement, 2, highest);
      sqlite3_step(count.statement);
      const std::int64_t at_highest = sqlite3_column_int64(count.statement, 0);
      sqlite3_reset(count.statement);
      const std::string name = column_text(items.statement, 1);
      struct stat file {};
      const std::string path = local + name + ".aes";
      const std::int64_t size = ::stat(path.c_str(), &file) == 0 ? file.st_size : 0;
      sink.write(std::to_string(at_highest) + "/" + wanted_text + " \t  [" + name + "]  \t" +
                 column_text(items.statement, 3) + " \t " + column_text(items.statement, 2) +
                 "  \t " + helpers::human_readable_file_size(size));
    }
  }
  sqlite3_close(db);
}

void baseline_flush_owned_data(benchmark::State& state) {
  const NodeFolder& node = owned_node();
  LineSink sink;
  for (auto _ : state) c_flush_owned_data(node, sink);
}

void flush_known_nodes_on(benchmark::State& state, std::int64_t nodes) {
  const Node node = node_of(nodes).node();
  LineSink sink;
  host::LineHook previous =
      host::set_line_hook([&sink](std::string_view line) { sink.write(line); });
  for (auto _ : state) database_query::flush_known_nodes(node);
  host::set_line_hook(std::move(previous));
}

BENCHMARK(project_flush_owned_data)
    ->Name("project/flush_owned_data_100k")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(baseline_flush_owned_data)
    ->Name("baseline/flush_owned_data_100k")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(flush_known_nodes_on, 100k, 100000)
    ->Name("project/flush_known_nodes_growth")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(flush_known_nodes_on, 1k, 1000)
    ->Name("baseline/flush_known_nodes_growth")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trelmovane::bench
