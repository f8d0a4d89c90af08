// Every form of the status command on a node of many rows of each kind
// (project/), beside its floor (baseline/): the same statements in plain
// SQLite, each prepared once per run and bound again per row, on as many
// connections as status opens; each owned item's file sized relative to the
// open data/local folder; the same plain walk of the shared files; and one
// line per record written to /dev/null, where status writes too. Both sides
// run in this process, one run per iteration.
//
// The node is the folder named by TRELMOVANE_STATUS_NODE, made beforehand by
// bench/status_node.py; without it, this program makes one of
// TRELMOVANE_STATUS_ROWS rows of each kind (1,000,000 unless set) in a
// temporary folder, which takes minutes and about 3 GB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "command/node_place.hpp"
#include "raw_walk.hpp"
#include "status/entry.hpp"
#include "store/database_query/listing_sources.hpp"
#include "support.hpp"

namespace trelmovane::bench {
namespace {

// The rows of one read of a listing, as the library reads them.
constexpr std::int64_t kBatch = database_query::KeyedRows<database_query::OwnedItem>::kBatch;

// --- The node ---------------------------------------------------------------------------

// The argument vector of `arguments`, which must outlive it.
std::vector<char*> argument_vector(std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs the program arguments[0], looked up in PATH, without a shell; whether
// it ended with status 0.
bool run_program(std::vector<std::string> arguments) {
  std::vector<char*> argv = argument_vector(arguments);
  pid_t child = 0;
  if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class StatusNode {
 public:
  StatusNode() {
    if (const char* given = std::getenv("TRELMOVANE_STATUS_NODE")) {
      path_ = given;
      return;
    }
    const char* rows = std::getenv("TRELMOVANE_STATUS_ROWS");
    made_.emplace();
    path_ = made_->path() / "node";
    if (!run_program({"python3", TRELMOVANE_STATUS_NODE_SCRIPT, TRELMOVANE_SETUP_EXECUTABLE,
                      path_.string(), rows != nullptr ? rows : "1000000"})) {
      throw std::runtime_error("cannot make the node folder " + path_.string());
    }
  }
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::optional<TemporaryFolder> made_;
  std::filesystem::path path_;
};

const StatusNode& status_node() {
  static const StatusNode node;
  return node;
}

// Standard output goes to /dev/null while this lives.
class OutputToNull {
 public:
  OutputToNull() : previous_(std::cout.rdbuf(sink_.rdbuf())) {}
  OutputToNull(const OutputToNull&) = delete;
  OutputToNull& operator=(const OutputToNull&) = delete;
  ~OutputToNull() {
    std::cout.flush();
    std::cout.rdbuf(previous_);
  }

 private:
  std::ofstream sink_{"/dev/null"};
  std::streambuf* previous_;
};

// --- The floor ---------------------------------------------------------------------------

class Connection {
 public:
  explicit Connection(const std::filesystem::path& node) {
    const std::string database = (node / "trelmovane.db").string();
    if (sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + database);
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { sqlite3_close(db_); }
  sqlite3* get() const noexcept { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Prepared {
 public:
  Prepared(const Connection& connection, const char* text) {
    if (sqlite3_prepare_v2(connection.get(), text, -1, &statement_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(connection.get()));
    }
  }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  ~Prepared() { sqlite3_finalize(statement_); }

  Prepared& bind(int index, std::int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
  }
  Prepared& bind(int index, const char* value) {
    sqlite3_bind_text(statement_, index, value, -1, SQLITE_STATIC);
    return *this;
  }
  bool step() { return sqlite3_step(statement_) == SQLITE_ROW; }
  void reset() { sqlite3_reset(statement_); }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  bool is_integer(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_INTEGER;
  }
  const char* text(int column) const {
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return value == nullptr ? "" : value;
  }

  // The one integer of a lookup run now (0 without a row).
  std::int64_t single() {
    const std::int64_t value = step() ? integer(0) : 0;
    reset();
    return value;
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

struct Output {
  Output() : file(std::fopen("/dev/null", "w")) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { std::fclose(file); }
  std::FILE* file;
};

// The size of data/local/<name>.aes relative to the open data/local folder.
std::int64_t owned_file_size(int local, const char* name) {
  const std::string file = std::string(name) + ".aes";
  struct stat status {};
  return ::fstatat(local, file.c_str(), &status, 0) == 0 ? status.st_size : -1;
}

// Which batches of a listing are read: all, or the first only, as a listing
// that is closed at once reads it.
enum class Batches { all, first };

// The keyed batches of a listing: `rows` takes the key after which a batch
// starts, the last key and the batch's size; `each` reads one row, on which
// the statement sits.
template <class Each>
void in_batches(Prepared& last_key, Prepared& rows, Batches batches, Each each) {
  if (!last_key.step() || !last_key.is_integer(0)) {
    last_key.reset();
    return;
  }
  const std::int64_t last = last_key.integer(0);
  last_key.reset();
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  for (std::int64_t read = kBatch; read == kBatch && after < last;) {
    rows.bind(1, after).bind(2, last).bind(3, kBatch);
    for (read = 0; rows.step(); ++read) {
      after = rows.integer(0);
      each(rows);
    }
    rows.reset();
    if (batches == Batches::first) break;
  }
}

void owned_listing(const Connection& db, int local, std::FILE* out) {
  Prepared count(db, "SELECT COUNT(*) FROM data_owned");
  Prepared last(db, "SELECT MAX(id) FROM data_owned");
  Prepared rows(db,
                "SELECT id, name, originalfilename, data_version FROM data_owned WHERE id > ? "
                "AND id <= ? ORDER BY id LIMIT ?");
  Prepared wanted(db, "SELECT wanted_fingers FROM data_owned WHERE id = ?");
  Prepared finger_ids(db, "SELECT id FROM finger WHERE dataid = ?");
  Prepared version(db, "SELECT data_version FROM finger WHERE id = ?");
  Prepared at_version(db, "SELECT COUNT(*) FROM finger WHERE dataid = ? AND data_version = ?");
  std::fprintf(out, "%lld\n", static_cast<long long>(count.single()));
  std::vector<std::int64_t> ids;
  in_batches(last, rows, Batches::all, [&](const Prepared& row) {
    const std::int64_t id = row.integer(0);
    const std::int64_t wanted_count = wanted.bind(1, id).single();
    ids.clear();
    for (finger_ids.bind(1, id); finger_ids.step();) ids.push_back(finger_ids.integer(0));
    finger_ids.reset();
    std::int64_t highest = 0;
    for (const std::int64_t finger : ids) {
      if (version.bind(1, finger).step() && version.is_integer(0) && version.integer(0) > highest)
        highest = version.integer(0);
      version.reset();
    }
    const std::int64_t fingers = at_version.bind(1, id).bind(2, highest).single();
    std::fprintf(out, "%lld/%lld [%s] %s %s %lld\n", static_cast<long long>(fingers),
                 static_cast<long long>(wanted_count), row.text(1), row.text(3), row.text(2),
                 static_cast<long long>(owned_file_size(local, row.text(1))));
  });
}

struct HealthTotals {
  std::int64_t items = 0;
  std::int64_t lacking = 0;
};

// The replica health of every item; `out` null for the totals alone.
HealthTotals health_listing(const Connection& db, int local, std::FILE* out) {
  Prepared count(db, "SELECT COUNT(*) FROM data_owned");
  Prepared last(db, "SELECT MAX(id) FROM data_owned");
  Prepared rows(db,
                "SELECT id, name, originalfilename, data_version, wanted_fingers FROM data_owned "
                "WHERE id > ? AND id <= ? ORDER BY id LIMIT ?");
  Prepared fingers(db,
                   "SELECT finger.id, finger.data_version, node.connection_tries, "
                   "node.connection_fails FROM finger LEFT JOIN node ON node.id = finger.nodeid "
                   "WHERE finger.dataid = ?");
  HealthTotals totals;
  totals.items = count.single();
  std::vector<std::int64_t> versions;
  in_batches(last, rows, Batches::all, [&](const Prepared& row) {
    versions.clear();
    std::int64_t highest = 0;
    std::int64_t unanswered = 0;
    for (fingers.bind(1, row.integer(0)); fingers.step();) {
      versions.push_back(fingers.integer(1));
      if (fingers.integer(1) > highest) highest = fingers.integer(1);
      if (fingers.integer(2) == fingers.integer(3) && fingers.integer(2) > 0) ++unanswered;
    }
    fingers.reset();
    std::int64_t current = 0;
    std::int64_t stale = 0;
    for (const std::int64_t version : versions) {
      if (version == highest) ++current;
      if (version < row.integer(3)) ++stale;
    }
    if (current < row.integer(4)) ++totals.lacking;
    const std::int64_t size = owned_file_size(local, row.text(1));
    if (out != nullptr) {
      std::fprintf(out, "[%s] %lld/%lld stale %lld unanswered %lld size %lld\n", row.text(1),
                   static_cast<long long>(current), static_cast<long long>(row.integer(4)),
                   static_cast<long long>(stale), static_cast<long long>(unanswered),
                   static_cast<long long>(size));
    }
  });
  return totals;
}

// The number of shared items and the size of the shared storage.
void shared_summary(const Connection& db, const std::filesystem::path& node, std::FILE* out) {
  Prepared ids(db, "SELECT id FROM data_shared");
  std::int64_t items = 0;
  while (ids.step()) ++items;
  ids.reset();
  const std::string data = (node / "data").string();
  const std::int64_t size =
      raw_walk(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), true);
  std::fprintf(out, "%lld %lld\n", static_cast<long long>(items), static_cast<long long>(size));
}

// The node groups and the good nodes; with `listed` false, only the first
// batch of good nodes is read, as a listing that is closed at once reads it.
void known_nodes(const Connection& db, std::FILE* out, bool listed) {
  Prepared new_or_bad(db,
                      "SELECT COUNT (*) FROM node WHERE connection_tries = connection_fails AND "
                      "connection_tries > 0");
  Prepared never(db, "SELECT COUNT (*) FROM node WHERE connection_tries = 0");
  Prepared good(db,
                "SELECT COUNT (*) FROM node WHERE connection_tries > connection_fails AND "
                "connection_tries > 0");
  Prepared last(db,
                "SELECT MAX(id) FROM node WHERE connection_tries > connection_fails AND "
                "connection_tries > 0");
  Prepared rows(db,
                "SELECT id, ip, port, connection_tries, connection_fails FROM node WHERE "
                "connection_tries > connection_fails AND connection_tries > 0 AND id > ? AND id "
                "<= ? ORDER BY id LIMIT ?");
  std::fprintf(out, "%lld %lld %lld\n", static_cast<long long>(new_or_bad.single()),
               static_cast<long long>(never.single()), static_cast<long long>(good.single()));
  in_batches(last, rows, listed ? Batches::all : Batches::first, [&](const Prepared& row) {
    if (listed) {
      std::fprintf(out, "%s:%s %lld/%lld\n", row.text(1), row.text(2),
                   static_cast<long long>(row.integer(3)), static_cast<long long>(row.integer(4)));
    }
  });
}

// The swap policy's four settings, in one read.
void swap_settings(const Connection& db, std::FILE* out) {
  Prepared text(db, "SELECT value FROM configuration_string WHERE name = ?");
  Prepared number(db, "SELECT value FROM configuration_int WHERE name = ?");
  sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr);
  for (const char* name : {"max_storage_space_other_mb", "swicharoo_file_maxsize_kb",
                           "swicharoo_minsize_accept_all", "swicharoo_policy"}) {
    if (text.bind(1, name).step()) std::fprintf(out, "%s %s\n", name, text.text(0));
    text.reset();
    if (number.bind(1, name).step()) std::fprintf(out, "%s %s\n", name, number.text(0));
    number.reset();
  }
  sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
}

// The floor of each form, on the node folder `node`.
enum class Form { text, health, metrics, json };

void floor_of(Form form, const std::filesystem::path& node, std::FILE* out) {
  const int local = ::open((node / "data" / "local").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  {
    const Connection db(node);
    switch (form) {
      case Form::text:
        owned_listing(db, local, out);
        shared_summary(db, node, out);
        known_nodes(db, out, true);
        break;
      case Form::health: {
        const HealthTotals totals = health_listing(db, local, out);
        std::fprintf(out, "%lld %lld\n", static_cast<long long>(totals.items),
                     static_cast<long long>(totals.lacking));
        break;
      }
      case Form::metrics: {
        const HealthTotals totals = health_listing(db, local, nullptr);
        std::fprintf(out, "%lld %lld\n", static_cast<long long>(totals.items),
                     static_cast<long long>(totals.lacking));
        shared_summary(db, node, out);
        known_nodes(db, out, false);
        swap_settings(db, out);
        break;
      }
      case Form::json: {
        // status reads the owned items beside the nodes, on a second connection.
        shared_summary(db, node, out);
        known_nodes(db, out, true);
        const Connection second(node);
        owned_listing(second, local, out);
        break;
      }
    }
  }
  ::close(local);
}

// --- The figures -------------------------------------------------------------------------

// The node folder, its database and its files read once before the first
// figure, so that no figure pays for reading them from the disk.
const std::filesystem::path& warm_node() {
  static const bool warmed = [] {
    const Output out;
    for (const Form form : {Form::text, Form::health})
      floor_of(form, status_node().path(), out.file);
    return true;
  }();
  (void)warmed;
  return status_node().path();
}

void run_status(benchmark::State& state, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"trelmovane-status", "--node", warm_node()});
  std::vector<char*> argv = argument_vector(arguments);
  const int argc = static_cast<int>(arguments.size());
  const OutputToNull quiet;
  for (auto _ : state) {
    // status health ends with 1 when an item lacks copies, as most do here.
    const int status = status::command_main(argc, argv.data(), command::Form::installed);
    if (status != 0 && status != 1) state.SkipWithError("status failed");
  }
}

void run_floor(benchmark::State& state, Form form) {
  const std::filesystem::path& node = warm_node();
  const Output out;
  for (auto _ : state) floor_of(form, node, out.file);
}

struct Figure {
  const char* name;
  std::vector<std::string> arguments;
  Form form;
};

const Figure kFigures[] = {
    {"status", {}, Form::text},
    {"status_health", {"health"}, Form::health},
    {"status_metrics", {"--metrics"}, Form::metrics},
    {"status_json", {"--json"}, Form::json},
    {"status_json_health", {"--json", "health"}, Form::health},
};

const bool registered = [] {
  for (const Figure& figure : kFigures) {
    benchmark::RegisterBenchmark(
        (std::string("project/") + figure.name).c_str(),
        [&figure](benchmark::State& state) { run_status(state, figure.arguments); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        (std::string("baseline/") + figure.name).c_str(),
        [&figure](benchmark::State& state) { run_floor(state, figure.form); })
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
}  // namespace trelmovane::bench
