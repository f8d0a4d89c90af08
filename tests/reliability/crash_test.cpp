// Processes killed with SIGKILL in the middle of a write leave either the old
// or the new state behind, and the next run recovers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "support/child.hpp"
#include "support/command.hpp"
#include "support/keys.hpp"
#include "support/node_folder.hpp"
#include "support/node_setup.hpp"
#include "support/sql.hpp"
#include "support/temporary_folder.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/registry/address_registry.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"
#include "trelmovane/store/generate_database.hpp"

namespace trelmovane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using database_connection::query_one;

// (Unused where the tests that kill processes are skipped.)
[[maybe_unused]] std::int64_t count(const std::string& query) {
  return std::get<std::int64_t>(query_one(query));
}

#ifndef _WIN32
// Starts `work` in a child process and kills it after `delay`. The child's
// output is dropped: a capture of it would outlive the killed child.
void kill_after(std::chrono::microseconds delay, const std::function<void()>& work) {
  testing::Child child(
      [&] {
        work();
        return std::string();
      },
      {.drop_output = true});
  std::this_thread::sleep_for(delay);
  child.kill();
}
#endif

class CrashTest : public testing::NodeFolderTest {};

TEST_F(CrashTest, DefaultSettingsAreWrittenWholeOrNotAtAll) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: kills a child made by fork with SIGKILL";
#else
  std::mt19937 random(12345);
  int old_states = 0;
  int new_states = 0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    fs::remove("trelmovane.db");
    create_database();
    sql("DELETE FROM configuration_int; INSERT INTO configuration_string (name, value) VALUES ('marker', 'old')");
    // The child writes the defaults over and over: every kill lands somewhere
    // in or between those transactions.
    kill_after(std::chrono::microseconds(random() % 20000), [] {
      for (;;) generate_database::set_database_default_values();
    });
    EXPECT_EQ(query_one("PRAGMA integrity_check"), Value{std::string("ok")});
    const std::int64_t strings = count("SELECT COUNT(*) FROM configuration_string");
    const std::int64_t integers = count("SELECT COUNT(*) FROM configuration_int");
    const bool is_old =
        strings == 5 && integers == 0 &&
        count("SELECT COUNT(*) FROM configuration_string WHERE name = 'marker'") == 1;
    const bool is_new = strings == 4 && integers == 9;
    EXPECT_TRUE(is_old || is_new) << "attempt " << attempt << ": " << strings << " + " << integers;
    old_states += is_old;
    new_states += is_new;
    // The next writer is not hindered by what the killed one left behind.
    testing::capture_stdout([] { generate_database::set_database_default_values(); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM configuration_int"), 9);
  }
  std::cout << "settings kills: " << old_states << " left the old state, " << new_states
            << " the new one\n";
#endif
}

// A translation file rewritten (or created) by a process that is killed at a
// random moment. The rewrite commits the emptied table and then each row on
// its own, so the file holds its old rows, or the first rows of the new map in
// order; it is never damaged, and the next rewrite completes it.
class TranslationCrashTest : public testing::NodeFolderTest {
 protected:
  static constexpr int kNodes = 20;

  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
    sql("INSERT INTO rsa (privkey, pubkey) VALUES ('private', 'OWN')");
    sql("INSERT INTO data_owned (id, name, pubkey) VALUES (1, 'photos', 'OWN')");
    for (int node = 1; node <= kNodes; ++node) {
      const std::string id = std::to_string(node);
      sql("INSERT INTO node (id, ip, port, pubkey) VALUES (" + id + ", '10.0.0." + id + "', '" +
          id + "', 'K" + id + "')");
      sql("INSERT INTO finger (nodeid, dataid) VALUES (" + id + ", 1)");
    }
    fs::create_directory("trans");
  }

  // The rows of a translation file in id order, "id|pubkey|ip|port".
  static std::vector<std::string> rows_of(const std::string& path) {
    std::optional<database_connection::Connection> connection =
        database_connection::get_connection(true, path);
    if (!connection) return {"cannot open " + path};
    std::vector<std::string> rows;
    for (const Row& row :
         connection->execute("SELECT id, pubkey, ip, port FROM address ORDER BY id").fetch_all()) {
      rows.push_back(std::to_string(std::get<std::int64_t>(row[0])) + "|" +
                     std::get<std::string>(row[1]) + "|" + std::get<std::string>(row[2]) + "|" +
                     std::get<std::string>(row[3]));
    }
    return rows;
  }

  static Value integrity_of(const std::string& path) {
    std::optional<database_connection::Connection> connection =
        database_connection::get_connection(true, path);
    if (!connection) return {};
    return connection->execute("PRAGMA integrity_check").fetch_one().value_or(Row{Value{}}).front();
  }
};

// "pubkey|ip|port" of a row.
[[maybe_unused]] std::string entry_of(const std::string& row) {
  return row.substr(row.find('|') + 1);
}
[[maybe_unused]] std::int64_t id_of(const std::string& row) {
  return std::stoll(row.substr(0, row.find('|')));
}

TEST_F(TranslationCrashTest, KilledRewriteLeavesTheOldRowsOrAPrefixOfTheNewOnes) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: kills a child made by fork with SIGKILL";
#else
  const std::string path = node_folder::translation_file("photos");
  testing::capture_stdout([] { address_registry::create_address_registry_file("photos"); });
  std::vector<std::string> wanted;
  for (const auto& [pubkey, entry] : address_registry::get_all_addresses("photos")) {
    wanted.push_back(pubkey + "|" + entry.ip + "|" + entry.port);
  }
  ASSERT_EQ(wanted.size(), kNodes + 1u);

  // One rewrite's duration sets the range of the kill moments.
  const auto start = std::chrono::steady_clock::now();
  testing::capture_stdout([] { address_registry::set_addresses("photos"); });
  const auto rewrite = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);

  std::mt19937 random(2024);
  int old_states = 0, partial_states = 0, whole_states = 0;
  for (int attempt = 0; attempt < 12; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    database_connection::Connection file = *database_connection::get_connection(true, path);
    file.execute("DELETE FROM address");
    file.execute("INSERT INTO address (pubkey, ip, port) VALUES ('OLD', '192.0.2.1', '1')");
    file.commit();
    const std::vector<std::string> old_rows = rows_of(path);
    // The child rewrites over and over: a kill lands inside a rewrite, or
    // before the first one has emptied the table.
    kill_after(std::chrono::microseconds(random() % (2 * rewrite.count() + 1)), [] {
      for (;;) address_registry::set_addresses("photos");
    });

    EXPECT_EQ(integrity_of(path), Value{std::string("ok")});
    const std::vector<std::string> rows = rows_of(path);
    if (rows == old_rows) {
      ++old_states;
    } else {
      ASSERT_LE(rows.size(), wanted.size());
      for (std::size_t index = 0; index < rows.size(); ++index) {
        EXPECT_EQ(entry_of(rows[index]), wanted[index]) << "row " << index;
        EXPECT_GT(id_of(rows[index]), id_of(old_rows.front())) << "ids are never reused";
        if (index > 0) {
          EXPECT_GT(id_of(rows[index]), id_of(rows[index - 1]));
        }
      }
      (rows.size() == wanted.size() ? whole_states : partial_states) += 1;
    }
    // The next rewrite is not hindered by what the killed one left behind.
    testing::capture_stdout([] { address_registry::set_addresses("photos"); });
    EXPECT_TRUE(address_registry::verify_addres_database("photos"));
  }
  std::cout << "rewrite kills: " << old_states << " left the old rows, " << partial_states
            << " a part of the new ones, " << whole_states << " all of them\n";
#endif
}

TEST_F(TranslationCrashTest, KilledCreationLeavesNoTableOrAWholeOne) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: kills a child made by fork with SIGKILL";
#else
  constexpr int kFiles = 40;
  std::mt19937 random(7);
  int without_table = 0;
  int with_table = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const std::string prefix = "album" + std::to_string(attempt) + "-";
    // The child creates one file after another until it is killed.
    kill_after(std::chrono::microseconds(random() % 100000), [&] {
      for (int index = 0; index < kFiles; ++index) {
        address_registry::create_address_registry_file(prefix + std::to_string(index));
      }
    });
    for (int index = 0; index < kFiles; ++index) {
      const std::string name = prefix + std::to_string(index);
      const std::string path = node_folder::translation_file(name);
      if (!fs::exists(path)) continue;
      EXPECT_EQ(integrity_of(path), Value{std::string("ok")}) << path;
      std::optional<database_connection::Connection> file =
          database_connection::get_connection(true, path);
      ASSERT_TRUE(file.has_value()) << path;
      const bool has_table =
          file->execute("SELECT COUNT(*) FROM sqlite_master WHERE name = 'address'").fetch_all() ==
          std::vector<Row>{{Value{std::int64_t{1}}}};
      file.reset();
      // A file without its table is created anew; one with it is rewritten.
      (has_table ? with_table : without_table) += 1;
      if (!has_table) {
        testing::capture_stdout([&] { address_registry::create_address_registry_file(name); });
      }
      testing::capture_stdout([&] { address_registry::set_addresses(name); });
      EXPECT_EQ(rows_of(path).size(), 1u) << path;
    }
  }
  std::cout << "creation kills: " << without_table << " files left without their table, "
            << with_table << " with it\n";
#endif
}

// The setup command killed with SIGKILL at chosen steps of a first run in an
// empty folder (strace kills it as it enters the system call): whatever it
// leaves, the identity is held by both key files wherever the database holds
// it, and the next run ends with one identity in all three places, leftovers
// removed and every file put in place made durable.
class SetupCrashTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::place_setup_command(folder_.path()); }
  fs::path file(const char* name) const { return folder_.path() / name; }

  std::optional<testing::Command> traced(const std::vector<std::string>& options) const {
    return testing::under_strace(testing::setup_command(folder_.path()), options);
  }

  // The stored pairs, newest first, as "private|public" lines; empty without
  // a database or its table.
  std::string stored_pairs() const {
    if (!fs::exists(file("trelmovane.db"))) return "";
    // A database only ever takes its name whole, with its tables.
    return testing::run_sql(file("trelmovane.db"),
                            "SELECT privkey || '|' || pubkey FROM rsa ORDER BY id DESC");
  }

  std::string key_files() const {
    return testing::read_file(file("secret_key")) + "|" + testing::read_file(file("public_key"));
  }

  // What a killed run left is one of: no pair at all, key files of one pair
  // (for the next run to take over), or those files and the row.
  void expect_consistent_state() const {
    const bool files = fs::exists(file("secret_key")) && fs::exists(file("public_key"));
    const std::string rows = stored_pairs();
    if (!rows.empty()) {
      ASSERT_TRUE(files) << "the database holds the identity without its key files";
      EXPECT_EQ(rows, key_files() + "\n");
    } else if (files) {
      const rsa_helper::Key secret =
          rsa_helper::import_hex_key(testing::read_file(file("secret_key")));
      EXPECT_EQ(rsa_helper::public_key_hex(secret), testing::read_file(file("public_key")));
    }
  }

  // Every file put in place by a rename in the node folder is followed by a
  // flush of a folder before the next rename. `log` lists the calls as strace
  // writes them ("<pid> rename(...) = 0"). Returns how many renames it saw.
  static int expect_folder_flushed_after_each_rename(const std::string& log) {
    std::istringstream lines(log);
    std::set<std::string> folder_descriptors;
    std::string pending;  // the rename that waits for its flush
    int renames = 0;
    for (std::string line; std::getline(lines, line);) {
      const bool rename = line.find(" rename(") != std::string::npos ||
                          line.find(" renameat2(") != std::string::npos;
      if (rename && line.ends_with("= 0")) {
        EXPECT_EQ(pending, "") << "no folder flush after it";
        pending = line;
        ++renames;
      } else if (line.find("O_DIRECTORY") != std::string::npos &&
                 line.find(" openat(") != std::string::npos) {
        folder_descriptors.insert(line.substr(line.rfind("= ") + 2));
      } else if (const std::size_t at = line.find(" fsync("); at != std::string::npos) {
        const std::string descriptor = line.substr(at + 7, line.find(')', at) - at - 7);
        if (folder_descriptors.contains(descriptor)) pending.clear();
      } else if (const std::size_t closed = line.find(" close("); closed != std::string::npos) {
        // The number may come back for a file.
        folder_descriptors.erase(line.substr(closed + 7, line.find(')', closed) - closed - 7));
      }
    }
    EXPECT_EQ(pending, "") << "no folder flush after it";
    return renames;
  }

  testing::TemporaryFolder folder_;
};

TEST_F(SetupCrashTest, KilledAtEachStepOfANewIdentityTheNextRunRecovers) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: kills setup at chosen system calls through strace";
#else
  const std::string database = file("trelmovane.db").string();
  struct KillPoint {
    const char* name;
    std::vector<std::string> options;
  };
  const KillPoint points[] = {
      {"putting the database in place", {"-e", "inject=renameat2:signal=KILL:when=1"}},
      {"putting the first key file in place", {"-e", "inject=rename:signal=KILL:when=1"}},
      {"putting the second key file in place", {"-e", "inject=rename:signal=KILL:when=2"}},
      // The database is written in place first when the pair is stored (its
      // connection is kept open between the two steps, so opens do not count).
      {"storing the pair", {"-P", database, "-e", "inject=pwrite64:signal=KILL:when=1"}},
  };
  const fs::path log = folder_.path() / "trace.log";
  int renames = 0;
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.name);
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      if (entry.path().filename() != testing::setup_file_name()) fs::remove_all(entry.path());
    }
    std::vector<std::string> options{"-f", "-qq", "-o", "/dev/null"};
    options.insert(options.end(), point.options.begin(), point.options.end());
    const std::optional<testing::Command> killed = traced(options);
    if (!killed) GTEST_SKIP() << "strace cannot trace processes here";
    EXPECT_NE(testing::run_command(*killed).status, 0) << "the run was not killed";
    expect_consistent_state();

    const testing::CommandResult next = testing::run_command(*traced(
        {"-f", "-qq", "-o", log.string(), "-e", "trace=openat,close,rename,renameat2,fsync"}));
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(stored_pairs(), key_files() + "\n") << "one identity, held in all three places";
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.find(".tmp-") == std::string::npos &&
                  name.find(".building-") == std::string::npos)
          << "leftover " << name;
    }
    renames += expect_folder_flushed_after_each_rename(testing::read_file(log));
    fs::remove(log);
  }
  // The database and both key files, at least once.
  EXPECT_GE(renames, 3);
#endif
}

}  // namespace
}  // namespace trelmovane
