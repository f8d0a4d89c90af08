// Several processes work on one node database at once, each through the
// library's own operations: every operation succeeds (no "database is
// locked"), also while other processes keep both cores busy, every count is
// exact afterwards (no lost update), and an operation that reads and then
// writes sees no other writer in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/node_folder.hpp"
#include "trelmovane/store/configuration.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane {
namespace {

// Every test here runs its workers as children made by fork.
#ifdef _WIN32

class ConcurrencyTest : public ::testing::Test {};

#else

using database_connection::query_one;
using Clock = std::chrono::steady_clock;

constexpr int kProcesses = 8;
constexpr int kRounds = 30;
// Every round of every process: insert_node, update_node_quality,
// update_finger_quality, two set_owned_data_version, set_shared_data_version,
// get_configuration_value and get_nodeid_from_rsapubkey.
constexpr int kOperationsPerRound = 8;
constexpr int kSharedNodes = 3;
constexpr int kSharedFingers = 2;
// Processes that only spin beside the workers: with eight workers they keep
// the cores of a small machine saturated, so that a process holding the
// database's write lock is often descheduled, as under a parallel build.
constexpr int kBusyProcesses = 10;

// The schedule, shared by the workers and by the expected counts.
int shared_node_of(int process, int round) { return 1 + (process + round) % kSharedNodes; }
bool node_success(int round) { return round % 3 != 0; }
int shared_finger_of(int process, int round) { return 1 + (process * 7 + round) % kSharedFingers; }
bool finger_success(int process, int round) { return (process + round) % 2 == 0; }
// Each process versions an owned item (id 2 + process) and a shared item (id
// 1 + process) of its own, and races the others on owned item 1.
std::int64_t own_version(int round) { return round + 2; }
std::int64_t contested_version(int process, int round) { return process * 1000 + round; }
std::string node_key(int process, int round) {
  return "K-" + std::to_string(process) + "-" + std::to_string(round);
}

std::int64_t integer(const std::string& query) { return std::get<std::int64_t>(query_one(query)); }

struct ProcessResult {
  bool succeeded;
  std::string report;  // what the process returned, or why it failed
};

// Runs work(index) in `count` child processes that start together, and
// waits for all of them. Their standard output (the node's progress lines)
// is dropped; each process hands back the text that work returned.
std::vector<ProcessResult> run_processes(int count, const std::function<std::string(int)>& work) {
  std::vector<ProcessResult> results;
  for (const testing::ChildResult& child :
       testing::run_children(count, work, {.drop_output = true})) {
    results.push_back({child.end == testing::ChildEnd::kReturned, child.report});
  }
  return results;
}

// Runs each operation and keeps the longest time one of them took, waiting
// for the database included.
class LongestOperation {
 public:
  template <typename Operation>
  void operator()(Operation&& operation) {
    const Clock::time_point started = Clock::now();
    operation();
    longest_ = std::max(longest_, Clock::now() - started);
  }
  std::int64_t milliseconds() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest_).count();
  }

 private:
  Clock::duration longest_{};
};

void work_round(int process, int round, LongestOperation& timed) {
  const std::string ip = "10.0." + std::to_string(process) + "." + std::to_string(round);
  timed([&] {
    database_query::insert_node(ip, Port{46000 + round}, node_key(process, round), "concurrency");
  });
  timed([&] {
    database_query::update_node_quality(shared_node_of(process, round), node_success(round));
  });
  timed([&] {
    database_query::update_finger_quality(0, shared_finger_of(process, round),
                                          finger_success(process, round));
  });
  timed([&] { database_query::set_owned_data_version(2 + process, own_version(round)); });
  timed([&] { database_query::set_owned_data_version(1, contested_version(process, round)); });
  timed([&] { database_query::set_shared_data_version(1 + process, own_version(round)); });
  timed([&] {
    if (configuration::get_configuration_value("port") != configuration::SettingValue{46000}) {
      throw std::runtime_error("the setting port did not read 46000");
    }
  });
  timed([&] {
    if (database_query::get_nodeid_from_rsapubkey(node_key(process, round)) == 0) {
      throw std::runtime_error("the node just inserted is not found");
    }
  });
}

// Returns the longest operation, in milliseconds.
std::string work(int process) {
  LongestOperation timed;
  for (int round = 0; round < kRounds; ++round) {
    try {
      work_round(process, round, timed);
    } catch (const std::exception& error) {
      throw std::runtime_error("round " + std::to_string(round) + " (longest operation so far " +
                               std::to_string(timed.milliseconds()) + " ms): " + error.what());
    }
  }
  return std::to_string(timed.milliseconds());
}

class ConcurrencyTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
    sql("INSERT INTO rsa (privkey, pubkey) VALUES ('private', 'OWN')");
    for (int node = 1; node <= kSharedNodes; ++node) {
      sql("INSERT INTO node (id, ip, port, pubkey) VALUES (" + std::to_string(node) +
          ", '192.0.2." + std::to_string(node) + "', '1', 'SHARED-" + std::to_string(node) + "')");
    }
    for (int item = 1; item <= kProcesses + 1; ++item) {
      sql("INSERT INTO data_owned (id, name, pubkey) VALUES (" + std::to_string(item) + ", 'item" +
          std::to_string(item) + "', 'OWN')");
    }
    for (int process = 0; process < kProcesses; ++process) {
      sql("INSERT INTO data_shared (id, name, pubkey) VALUES (" + std::to_string(process + 1) +
          ", 'shared', 'OWNER-" + std::to_string(process) + "')");
    }
    for (int finger = 1; finger <= kSharedFingers; ++finger) {
      sql("INSERT INTO finger (id, nodeid, dataid) VALUES (" + std::to_string(finger) + ", " +
          std::to_string(finger) + ", 1)");
    }
  }
};

#endif

TEST_F(ConcurrencyTest, ProcessesAtOnceOnABusyMachineLoseNoUpdateAndNeverFail) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: the workers are children made by fork";
#else
  std::vector<ProcessResult> results;
  {
    const testing::BusyLoad load(kBusyProcesses);
    results = run_processes(kProcesses, work);
  }
  std::ostringstream longest;
  for (std::size_t index = 0; index < results.size(); ++index) {
    EXPECT_TRUE(results[index].succeeded) << "process " << index << ": " << results[index].report;
    longest << ' ' << results[index].report;
  }

  // Every inserted node is there once.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM node"), kSharedNodes + kProcesses * kRounds);
  EXPECT_EQ(integer("SELECT COUNT(DISTINCT pubkey) FROM node"),
            kSharedNodes + kProcesses * kRounds);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM node WHERE rem = 'concurrency' AND connection_tries = 0"),
            kProcesses * kRounds);

  // Every attempt is counted, and every failure.
  std::int64_t node_tries[kSharedNodes + 1] = {};
  std::int64_t node_fails[kSharedNodes + 1] = {};
  std::int64_t finger_tries[kSharedFingers + 1] = {};
  std::int64_t finger_fails[kSharedFingers + 1] = {};
  for (int process = 0; process < kProcesses; ++process) {
    for (int round = 0; round < kRounds; ++round) {
      ++node_tries[shared_node_of(process, round)];
      node_fails[shared_node_of(process, round)] += !node_success(round);
      ++finger_tries[shared_finger_of(process, round)];
      finger_fails[shared_finger_of(process, round)] += !finger_success(process, round);
    }
  }
  for (int node = 1; node <= kSharedNodes; ++node) {
    const std::string where = " FROM node WHERE id = " + std::to_string(node);
    EXPECT_EQ(integer("SELECT connection_tries" + where), node_tries[node]) << "node " << node;
    EXPECT_EQ(integer("SELECT connection_fails" + where), node_fails[node]) << "node " << node;
    EXPECT_NE(query_one("SELECT last_connection_unixtime" + where), Value{std::int64_t{0}});
  }
  for (int finger = 1; finger <= kSharedFingers; ++finger) {
    const std::string where = " FROM finger WHERE id = " + std::to_string(finger);
    EXPECT_EQ(integer("SELECT connection_tries" + where), finger_tries[finger])
        << "finger " << finger;
    EXPECT_EQ(integer("SELECT connection_fails" + where), finger_fails[finger])
        << "finger " << finger;
  }

  // Each process's last version stands; the contested item holds the last
  // version of one of the processes, whole.
  for (int process = 0; process < kProcesses; ++process) {
    EXPECT_EQ(database_query::get_owned_data_version(2 + process), own_version(kRounds - 1));
    EXPECT_EQ(database_query::get_shared_data_version(1 + process), own_version(kRounds - 1));
  }
  const std::int64_t contested = *database_query::get_owned_data_version(1);
  EXPECT_EQ(contested % 1000, kRounds - 1) << contested;
  EXPECT_LT(contested / 1000, kProcesses) << contested;
  EXPECT_EQ(query_one("PRAGMA integrity_check"), Value{std::string("ok")});

  std::cout << kProcesses << " processes ran " << kProcesses * kRounds * kOperationsPerRound
            << " operations at once beside " << kBusyProcesses
            << " spinning ones; longest operation of each, in ms:" << longest.str() << "\n";
#endif
}

// --- Operations that read, then write -----------------------------------------------

constexpr int kRacers = 6;
constexpr int kKeys = 30;

[[maybe_unused]] std::string race_key(int key) { return "RACE-" + std::to_string(key); }

TEST_F(ConcurrencyTest, NodesInsertedByProcessesAtOnceAreStoredOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: the workers are children made by fork";
#else
  const std::vector<ProcessResult> results = run_processes(kRacers, [](int process) {
    for (int key = 0; key < kKeys; ++key) {
      database_query::insert_node("10.1." + std::to_string(process) + ".1", Port{7000 + key},
                                  race_key(key), "race");
    }
    return std::string();
  });
  for (const ProcessResult& result : results) EXPECT_TRUE(result.succeeded) << result.report;
  EXPECT_EQ(integer("SELECT COUNT(*) FROM node WHERE rem = 'race'"), kKeys);
  EXPECT_EQ(integer("SELECT COUNT(DISTINCT pubkey) FROM node WHERE rem = 'race'"), kKeys);
#endif
}

TEST_F(ConcurrencyTest, FoldersAskedForByProcessesAtOnceAreAssignedOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: the workers are children made by fork";
#else
  // Each process asks for every key, each starting at another key, and hands
  // back the folder it got for each.
  const std::vector<ProcessResult> results = run_processes(kRacers, [](int process) {
    std::map<int, std::string> folders;
    for (int step = 0; step < kKeys; ++step) {
      const int key = (process * 3 + step) % kKeys;
      folders[key] = database_query::get_folder(race_key(key));
    }
    std::string text;
    for (const auto& [key, folder] : folders) text += folder + " ";
    return text;
  });
  std::set<std::string> answers;
  for (const ProcessResult& result : results) {
    EXPECT_TRUE(result.succeeded) << result.report;
    answers.insert(result.report);
  }
  EXPECT_EQ(answers.size(), 1U) << "processes got different folders for one key";
  EXPECT_EQ(integer("SELECT COUNT(*) FROM folder"), kKeys);
  EXPECT_EQ(integer("SELECT COUNT(DISTINCT pubkey) FROM folder"), kKeys);
  EXPECT_EQ(integer("SELECT MAX(folderid) FROM folder"), kKeys);
#endif
}

TEST_F(ConcurrencyTest, AddressListsOfferedByProcessesAtOnceKeepTheNewest) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: the workers are children made by fork";
#else
  constexpr int kOffers = 40;
  // Process p offers the times p, p + kRacers, p + 2 kRacers...: the offers
  // of all processes interleave. The time a process reads back after its
  // offer must never fall below one it read before.
  const std::vector<ProcessResult> results = run_processes(kRacers, [](int process) {
    std::int64_t seen = 0;
    for (int offer = 0; offer < kOffers; ++offer) {
      const std::int64_t time = 1 + process + std::int64_t{offer} * kRacers;
      database_query::try_update_address_list("item1", "OWN", "list-" + std::to_string(time), time);
      const std::int64_t stored =
          integer("SELECT address_list_epoc_time FROM data_owned WHERE name = 'item1'");
      if (stored < seen || stored < time) {
        throw std::runtime_error("the stored time went back to " + std::to_string(stored) +
                                 " after " + std::to_string(std::max(seen, time)));
      }
      seen = stored;
    }
    return std::string();
  });
  for (const ProcessResult& result : results) EXPECT_TRUE(result.succeeded) << result.report;
  const std::int64_t newest = std::int64_t{kRacers} * kOffers;
  EXPECT_EQ(integer("SELECT address_list_epoc_time FROM data_owned WHERE name = 'item1'"), newest);
  EXPECT_EQ(query_one("SELECT address_list FROM data_owned WHERE name = 'item1'"),
            Value{"list-" + std::to_string(newest)});
#endif
}

}  // namespace
}  // namespace trelmovane
