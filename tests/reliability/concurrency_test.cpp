// Several processes work on one node database at once, each through the
// library's own operations: every operation succeeds (no "database is
// locked") and every count is exact afterwards (no lost update).
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/node_folder.hpp"
#include "trelmovane/store/configuration.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane {
namespace {

using database_connection::query_one;

constexpr int kProcesses = 8;
constexpr int kRounds = 30;
// Every round of every process: insert_node, update_node_quality,
// update_finger_quality, two set_owned_data_version, set_shared_data_version,
// get_configuration_value and get_nodeid_from_rsapubkey.
constexpr int kOperationsPerRound = 8;
constexpr int kSharedNodes = 3;
constexpr int kSharedFingers = 2;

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

[[maybe_unused]] std::int64_t integer(const std::string& query) {
  return std::get<std::int64_t>(query_one(query));
}

void work_round(int process, int round) {
  const std::string ip = "10.0." + std::to_string(process) + "." + std::to_string(round);
  database_query::insert_node(ip, Port{46000 + round}, node_key(process, round), "concurrency");
  database_query::update_node_quality(shared_node_of(process, round), node_success(round));
  database_query::update_finger_quality(0, shared_finger_of(process, round),
                                        finger_success(process, round));
  database_query::set_owned_data_version(2 + process, own_version(round));
  database_query::set_owned_data_version(1, contested_version(process, round));
  database_query::set_shared_data_version(1 + process, own_version(round));
  if (configuration::get_configuration_value("port") != configuration::SettingValue{46000}) {
    throw std::runtime_error("the setting port did not read 46000");
  }
  if (database_query::get_nodeid_from_rsapubkey(node_key(process, round)) == 0) {
    throw std::runtime_error("the node just inserted is not found");
  }
}

[[maybe_unused]] void work(int process) {
  for (int round = 0; round < kRounds; ++round) {
    try {
      work_round(process, round);
    } catch (const std::exception& error) {
      throw std::runtime_error("round " + std::to_string(round) + ": " + error.what());
    }
  }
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

TEST_F(ConcurrencyTest, ProcessesAtOnceLoseNoUpdateAndNeverFail) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: the workers are children made by fork";
#else
  std::vector<pid_t> workers;
  for (int process = 0; process < kProcesses; ++process) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The node's progress lines would only clutter the test's output; a
      // failure goes to standard error and into the exit status.
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      int status = 0;
      try {
        work(process);
      } catch (const std::exception& error) {
        std::cerr << "process " << process << ": " << error.what() << std::endl;
        status = 1;
      }
      ::_exit(status);
    }
    workers.push_back(pid);
  }
  for (std::size_t index = 0; index < workers.size(); ++index) {
    int status = 0;
    ASSERT_EQ(::waitpid(workers[index], &status, 0), workers[index]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "process " << index << " failed (status " << status << ")";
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
            << " operations at once\n";
#endif
}

}  // namespace
}  // namespace trelmovane
