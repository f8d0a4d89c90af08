// The query plans of the library's statements: every statement that the
// operations send is recorded while they run on a database made by the
// library, then planned there with EXPLAIN QUERY PLAN. A lookup must reach
// its rows through a key or an index; only the random draws and the listings
// of whole tables may read a table from end to end.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/node_folder.hpp"
#include "support/statement_log.hpp"
#include "trelmovane/exchange/accept_swicharoo.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/registry/address_registry.hpp"
#include "trelmovane/store/configuration.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"
#include "trelmovane/store/generate_database.hpp"

namespace trelmovane {
namespace {

using testing::capture_stdout;

// The node listing's statements, each with the partial index of the group
// that it reads: a count (and the good nodes' last key) reads that index
// alone (a covering index), and the good nodes are read through theirs, in
// batches by key.
struct GroupRead {
  std::string statement;
  std::string plan;
};
const std::vector<GroupRead> kNodeGroupReads = {
    {"SELECT COUNT (*) FROM node WHERE connection_tries = connection_fails AND "
     "connection_tries > 0",
     "COVERING INDEX node_new_or_bad"},
    {"SELECT COUNT (*) FROM node WHERE connection_tries = 0",
     "COVERING INDEX node_never_connected"},
    {"SELECT COUNT (*) FROM node WHERE connection_tries > connection_fails AND "
     "connection_tries > 0",
     "COVERING INDEX node_good"},
    {"SELECT MAX(id) FROM node WHERE connection_tries > connection_fails AND connection_tries > 0",
     "COVERING INDEX node_good"},
    {"SELECT id, ip, port, connection_tries, connection_fails FROM node WHERE connection_tries > "
     "connection_fails AND connection_tries > 0 AND id > ? AND id <= ? ORDER BY id LIMIT ?",
     "USING INDEX node_good (id>? AND id<?)"},
};

bool reads_a_node_group(const std::string& statement) {
  return std::any_of(kNodeGroupReads.begin(), kNodeGroupReads.end(),
                     [&](const GroupRead& read) { return read.statement == statement; });
}

// The selective draws read their candidates from the partial index of the
// qualifying rows alone (a covering index), a bounded number of them.
const std::vector<GroupRead> kDrawCandidateReads = {
    {"SELECT id FROM node INDEXED BY node_validated WHERE last_connection_unixtime != 0 LIMIT ?",
     "SCAN node USING COVERING INDEX node_validated"},
    {"SELECT id FROM data_owned INDEXED BY data_owned_keyed WHERE key != '' LIMIT ?",
     "SCAN data_owned USING COVERING INDEX data_owned_keyed"},
};

bool reads_draw_candidates(const std::string& statement) {
  return std::any_of(kDrawCandidateReads.begin(), kDrawCandidateReads.end(),
                     [&](const GroupRead& read) { return read.statement == statement; });
}

// A draw reads the smallest and largest id from the ends of the key, never
// by reading the table; only its exact fallback (ORDER BY RANDOM()) may.
bool reads_an_id_range(const std::string& statement) {
  return statement.find("MIN(id)") != std::string::npos;
}

bool may_scan(const std::string& statement) {
  if (reads_an_id_range(statement)) return false;
  // The schema's own table has no index; it holds a few dozen rows.
  return statement.find("FROM sqlite_master") != std::string::npos ||
         statement.find("ORDER BY RANDOM()") != std::string::npos ||
         statement.find(" WHERE ") == std::string::npos || reads_a_node_group(statement) ||
         reads_draw_candidates(statement);
}

// The plan lines of `statement` on the node database, as SQLite words them
// ("SEARCH node USING INDEX node_pubkey (pubkey=?)", "SCAN finger").
std::vector<std::string> plan_of(const std::string& statement) {
  sqlite3* raw = nullptr;
  const std::string path = node_folder::database_file_path();
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  if (opened != SQLITE_OK) throw std::runtime_error("cannot open " + path);
  sqlite3_stmt* plan = nullptr;
  const std::string query = "EXPLAIN QUERY PLAN " + statement;
  if (sqlite3_prepare_v2(db.get(), query.c_str(), -1, &plan, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string(sqlite3_errmsg(db.get())) + ": " + statement);
  }
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owned(plan, &sqlite3_finalize);
  std::vector<std::string> lines;
  while (sqlite3_step(plan) == SQLITE_ROW) {
    lines.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)));
  }
  return lines;
}

bool scans_a_table(const std::vector<std::string>& plan) {
  for (const std::string& line : plan) {
    if (line.rfind("SCAN ", 0) == 0 && line != "SCAN CONSTANT ROW") return true;
  }
  return false;
}

class QueryPlanTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
    // A few rows of each kind, so that every lookup finds something and the
    // operations go on to their later statements.
    sql("INSERT INTO rsa (privkey, pubkey) VALUES ('private', 'OWN');"
        "INSERT INTO node (ip, port, pubkey, connection_tries, last_connection_unixtime) VALUES"
        " ('10.0.0.1', '1', 'A', 1, '2026-01-01 00:00:00'), ('10.0.0.2', '2', 'B', 0, 0);"
        "INSERT INTO data_owned (name, originalfilename, key, iv, pubkey) VALUES"
        " ('item', 'orig', 'k', 'v', 'OWN'), ('other', 'orig2', 'k', 'v', 'OWN');"
        "INSERT INTO finger (nodeid, dataid) VALUES (1, 1), (2, 1), (1, 2);"
        "INSERT INTO data_shared (name, pubkey) VALUES ('shared', 'A');"
        "INSERT INTO folder (pubkey) VALUES ('A')");
    std::filesystem::create_directories(folder() / "data" / "local");
    std::filesystem::create_directories(folder() / "trans");
    for (const char* name : {"item", "other"}) {
      std::ofstream(folder() / "data" / "local" / (std::string(name) + ".aes")) << "bytes";
    }
  }

  // Every operation of the library that reads or writes the node database,
  // with arguments that reach each of its statements.
  static void run_every_operation() {
    using namespace database_query;
    configuration::get_configuration_value("port");
    configuration::get_integer_setting("port");
    configuration::get_exclude_ip_list();
    generate_database::set_database_default_values();
    generate_database::create_indexes();
    get_rsa_hex_keys();
    set_rsa_hex_keys("private2", "OWN");

    ip_on_exclude_list("10.0.0.9");
    is_my_ip_port("10.0.0.9", Port(1));
    get_random_node_id();
    get_random_node_id(true, "A");
    get_node_data(1);
    node_exists("A");
    get_nodeid("10.0.0.1", Port(1), "A");
    get_nodeid_from_rsapubkey("A");
    insert_node("10.0.0.3", Port(3), "C", "test");
    update_node_address(3, "10.0.0.4", Port(4));
    update_our_address_for_node(3, "1.2.3.4", Port(5));
    is_nodes_our_address_correct(3, "1.2.3.4", Port(5));
    update_node_quality(3, true);
    update_node_quality(3, false);

    get_link_data_by_name("item");
    get_link_dataid_by_name("item");
    get_link_data_by_dataid(1);
    get_random_local_data_id();
    get_wanted_fingers(1);
    get_owned_data_version(1);
    set_owned_data_version(1, 1);
    get_originalfilename_from_data("item", "OWN");
    get_shared_data_id_by_name_and_rsapub("shared", "A");
    get_shared_data_version(1);
    set_shared_data_version(1, 2);
    insert_data_shared("shared2", "B");
    get_link_data_by_name_and_rsapub("shared", "A");
    get_link_data_by_name_and_rsapub("item", "OWN");
    get_folder("A");
    get_folder("B");

    insert_finger(3, 2);
    get_all_fingers(1);
    get_fingers_by_version(1, 1);
    get_finger_version(1);
    get_highest_version(1);
    get_number_of_fingers(1);
    get_finger_data(1);
    get_finger_id(1, 1);
    get_finger(1, 1);
    get_random_finger_id();
    get_fingers_node_id(1);
    get_node_from_finger(1);
    update_finger_quality(1, 1, true);
    update_finger_quality(1, 1, false);
    get_stale_data_fingers();

    add_address(1, "10.0.0.5", Port(6), "A", Value{std::string("digest")},
                Value{std::string("encrypted")});
    get_encrypted_addresses(1);
    get_address_list(1);
    get_address_list_as_dict(1, true);
    try_update_address_list("item", "OWN", "list", 5);
    try_update_address_list("item", "OWN", "list", 1);

    address_registry::create_address_registry_file("item");
    address_registry::set_addresses("item");
    address_registry::get_addresses_from_translation_file("item");
    address_registry::get_all_addresses("item");
    address_registry::verify_addres_database("item");

    accept_swicharoo::get_owned_file_size(1);
    accept_swicharoo::do_accept_swicharoo(10, 10);
    accept_swicharoo::get_valid_dataid_needing_finger_for_swicharoo(10, "B", "x");

    for (ReplicaHealth health = read_replica_health(); health.items.next();) {
    }
    flush_owned_data();
    flush_shared_data();
    flush_known_nodes();
    flush_fingers("item");

    delete_fingers("other");
    delete_owned_data("other");
  }

  // The distinct statement texts that the operations sent.
  static std::set<std::string> statements_sent() {
    testing::StatementLog log;
    capture_stdout(run_every_operation);
    const std::vector<std::string> texts = log.texts();
    return {texts.begin(), texts.end()};
  }
};

TEST_F(QueryPlanTest, EveryLookupIsServedByAKeyOrAnIndex) {
  const std::set<std::string> statements = statements_sent();
  // A sanity floor: the operations above send far more statements than this.
  ASSERT_GT(statements.size(), 50u);
  for (const std::string& statement : statements) {
    if (may_scan(statement)) continue;
    const std::vector<std::string> plan = plan_of(statement);
    std::string shown;
    for (const std::string& line : plan) shown += "\n  " + line;
    EXPECT_FALSE(scans_a_table(plan)) << statement << shown;
  }
}

TEST_F(QueryPlanTest, TheNodeListingReadsEachGroupThroughItsIndex) {
  // Each exemption above names a statement in use: one left over from a
  // changed text would let a new scanning statement pass unseen.
  const std::set<std::string> statements = statements_sent();
  for (const GroupRead& read : kNodeGroupReads) {
    EXPECT_EQ(statements.count(read.statement), 1u) << read.statement;
    const std::vector<std::string> plan = plan_of(read.statement);
    ASSERT_EQ(plan.size(), 1u) << read.statement;
    EXPECT_NE(plan.front().find(read.plan), std::string::npos)
        << read.statement << "\n  " << plan.front();
  }
}

TEST_F(QueryPlanTest, EveryDrawReadsItsIdRangeFromTheKey) {
  // The check above covers them: one for each table drawn from.
  const std::set<std::string> statements = statements_sent();
  EXPECT_EQ(std::count_if(statements.begin(), statements.end(), reads_an_id_range), 3);
  // It can fail: both ends in one SELECT read the whole table.
  EXPECT_TRUE(scans_a_table(plan_of("SELECT MIN(id), MAX(id) FROM node")));
  EXPECT_FALSE(
      scans_a_table(plan_of("SELECT (SELECT MIN(id) FROM node), (SELECT MAX(id) FROM node)")));
}

TEST_F(QueryPlanTest, TheSelectiveDrawsReadTheirCandidatesFromTheirIndexAlone) {
  const std::set<std::string> statements = statements_sent();
  for (const GroupRead& read : kDrawCandidateReads) {
    EXPECT_EQ(statements.count(read.statement), 1u) << read.statement;
    EXPECT_EQ(plan_of(read.statement), std::vector<std::string>{read.plan}) << read.statement;
  }
}

TEST_F(QueryPlanTest, WithoutTheIndexesTheLookupsScan) {
  // The check above is able to fail: on a database without the indexes the
  // lookups by key text read their whole table.
  sql("DROP INDEX node_pubkey; DROP INDEX finger_dataid; DROP INDEX node_never_connected");
  EXPECT_TRUE(scans_a_table(plan_of("SELECT id FROM node WHERE pubkey = ?")));
  EXPECT_TRUE(scans_a_table(plan_of("SELECT id FROM finger WHERE dataid = ?")));
  EXPECT_EQ(plan_of("SELECT COUNT (*) FROM node WHERE connection_tries = 0"),
            std::vector<std::string>{"SCAN node"});
}

}  // namespace
}  // namespace trelmovane
