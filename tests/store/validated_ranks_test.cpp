// The ranks of the validated nodes, kept by triggers on the node table: after
// any write to the node table, the ranks run from 1 to the number of
// validated nodes and hold each of them once.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/node_folder.hpp"
#include "support/sql.hpp"
#include "trelmovane/store/generate_database.hpp"

namespace trelmovane {
namespace {

// The single quotes are part of the text, since it is pasted into statements as an SQL literal. A
// node counts as validated when its last_connection_unixtime differs from 0, so this date stands
// for any such value.
constexpr const char* kValidated = "'2026-01-01 00:00:00'";

// Each test writes to the node table through sql() and then asks mismatch() whether the ranks
// still fit. The tests never write to validated_node themselves, so whatever it holds comes from
// the triggers or from create_indexes.
class ValidatedRanksTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }

  // Empty when the ranks match the validated nodes; otherwise both.
  std::string mismatch() {
    // The query answers with one row, and sql() ends a row with a newline, hence the comparison
    // with "1\n".
    if (sql(testing::kValidatedRanksHold) == "1\n") return "";
    // A NULL connection time makes the comparison NULL, so the list leaves such nodes out just as
    // it leaves out those at 0.
    return "ranks:\n" + sql("SELECT rank, nodeid FROM validated_node ORDER BY rank") +
           "validated nodes:\n" + sql("SELECT id FROM node WHERE last_connection_unixtime != 0");
  }

  // `last_connection` goes into the statement as an SQL expression, so a date must bring its own
  // quotes. `count` has to be at least 1: the recursion yields its first row before it tests the
  // limit.
  void add_nodes(int count, const std::string& last_connection) {
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(count) +
        ") INSERT INTO node (ip, port, pubkey, last_connection_unixtime) "
        "SELECT '10.0.0.1', '1', 'key', " +
        last_connection + " FROM n");
  }
};

TEST_F(ValidatedRanksTest, EveryWriteToTheNodesKeepsTheirRanks) {
  struct Step {
    const char* what;
    std::string statements;
  };
  // As a std::string it can be joined with the literals around it by +, which two plain character
  // pointers cannot.
  const std::string validated = kValidated;
  // The steps build on each other, so their order matters. The first leaves 1, 2, 3, 5 and 7
  // validated; validating 4 and 6 makes seven, and the leaving of 1 and 3 makes five. Steps that
  // pick a node by its rank depend on this history.
  const Step steps[] = {
      {"inserts, validated or not",
       "INSERT INTO node (id, pubkey, last_connection_unixtime) VALUES (1, 'a', " + validated +
           "), (2, 'b', " + validated + "), (3, 'c', " + validated + "), (4, 'd', 0), (5, 'e', " +
           validated + "), (6, 'f', NULL), (7, 'g', " + validated +
           "); INSERT INTO node (id, pubkey) VALUES (8, 'h')"},
      {"validating", "UPDATE node SET last_connection_unixtime = " + validated + " WHERE id = 4"},
      {"validating a NULL",
       "UPDATE node SET last_connection_unixtime = DateTime('now') WHERE id = 6"},
      {"a validated node validated again",
       "UPDATE node SET last_connection_unixtime = DateTime('now') WHERE id = 1"},
      {"the first rank leaving", "UPDATE node SET last_connection_unixtime = 0 WHERE id = 1"},
      {"leaving to NULL", "UPDATE node SET last_connection_unixtime = NULL WHERE id = 3"},
      {"the last rank deleted",
       "DELETE FROM node WHERE id = (SELECT nodeid FROM validated_node ORDER BY rank DESC LIMIT 1)"},
      {"a middle rank deleted",
       "DELETE FROM node WHERE id = (SELECT nodeid FROM validated_node WHERE rank = 2)"},
      {"a node without a rank deleted", "DELETE FROM node WHERE id = 8"},
      {"a validated node's id changed", "UPDATE node SET id = 100 WHERE id = 2"},
      {"an id changed as the node leaves",
       "UPDATE node SET id = 101, last_connection_unixtime = 0 WHERE id = 100"},
      {"an id changed as the node enters",
       "UPDATE node SET id = 102, last_connection_unixtime = " + validated + " WHERE id = 101"},
      {"a validated node replaced",
       "INSERT OR REPLACE INTO node (id, pubkey, last_connection_unixtime) VALUES (102, 'z', " +
           validated + ")"},
      {"a node entering beside others leaving",
       "UPDATE node SET last_connection_unixtime = CASE WHEN id = 1 THEN " + validated +
           " ELSE 0 END"},
      {"all deleted", "DELETE FROM node"},
  };
  for (const Step& step : steps) {
    sql(step.statements);
    // Checked after every step, so that the message names the write that first broke the ranks.
    EXPECT_EQ(mismatch(), "") << "after " << step.what;
  }
}

TEST_F(ValidatedRanksTest, AnyMixOfWritesKeepsThem) {
  // A fixed seed: a failure comes back the same.
  std::mt19937 random(20261218);
  std::uniform_int_distribution<int> kind(0, 4);
  // Only 24 ids for 200 steps: writes often meet a row that exists, and inserts and id changes
  // often meet an id that is taken.
  std::uniform_int_distribution<int> id(1, 24);
  const auto some_id = [&] { return std::to_string(id(random)); };
  for (int step = 0; step < 200; ++step) {
    std::string statement;
    switch (kind(random)) {
      case 0:
        // OR IGNORE lets an insert on a taken id pass without effect instead of failing the test.
        // Half of the ids are even, so about half of the inserts try to add a validated node.
        statement = "INSERT OR IGNORE INTO node (id, pubkey, last_connection_unixtime) VALUES (" +
                    some_id() + ", 'k', " + (id(random) % 2 == 0 ? kValidated : "0") + ")";
        break;
      case 1:
        // Depending on the row, this makes a node enter the ranks, rewrites the time of one
        // already ranked, or touches nothing.
        statement =
            "UPDATE node SET last_connection_unixtime = DateTime('now') WHERE id = " + some_id();
        break;
      case 2:
        statement = "UPDATE node SET last_connection_unixtime = 0 WHERE id = " + some_id();
        break;
      case 3:
        statement = "DELETE FROM node WHERE id = " + some_id();
        break;
      default:
        // Both ids are drawn separately: they may be equal, the old one may be absent, and the new
        // one may be taken, in which case OR IGNORE leaves the row as it was.
        statement = "UPDATE OR IGNORE node SET id = " + some_id() + " WHERE id = " + some_id();
    }
    sql(statement);
    // Stops at the first mismatch, since later steps would only build on broken ranks.
    ASSERT_EQ(mismatch(), "") << "after step " << step << ": " << statement;
  }
}

TEST_F(ValidatedRanksTest, TheIndexesRankTheNodesOfAnOlderDatabaseAndMendAnIncompleteSet) {
  // Without the table and its triggers, the nodes added next get no ranks, as in a database made
  // before them.
  sql(testing::kDropValidatedRanks);
  add_nodes(5, "0");
  sql("UPDATE node SET last_connection_unixtime = " + std::string(kValidated) +
      " WHERE id IN (2, 3, 5)");
  generate_database::create_indexes(node());
  // Ranks made from scratch follow the ids: nodes 2, 3 and 5 get 1, 2 and 3.
  EXPECT_EQ(sql("SELECT rank, nodeid FROM validated_node ORDER BY rank"), "1|2\n2|3\n3|5\n");

  // Made already: left as they are, in ranks that no longer follow the ids.
  sql("UPDATE node SET last_connection_unixtime = 0 WHERE id = 2");
  // Node 2 held rank 1. The node of the last rank, 5, moves into the gap, which leaves 5 at 1 and
  // 3 at 2. Ranks made anew would read 1|3 and 2|5, so this order shows whether the next call
  // touches them.
  const std::string moved = sql("SELECT rank, nodeid FROM validated_node ORDER BY rank");
  ASSERT_EQ(moved, "1|5\n2|3\n");
  generate_database::create_indexes(node());
  EXPECT_EQ(sql("SELECT rank, nodeid FROM validated_node ORDER BY rank"), moved);

  // Without one of its triggers the table would go stale: all are made again.
  sql("DROP TRIGGER validated_node_leave");
  // The order by id returns, which shows that the table was filled again and not just given its
  // trigger.
  generate_database::create_indexes(node());
  EXPECT_EQ(sql("SELECT rank, nodeid FROM validated_node ORDER BY rank"), "1|3\n2|5\n");
  // Node 3 leaves from rank 1, which needs the trigger that was dropped above.
  sql("UPDATE node SET last_connection_unixtime = 0 WHERE id = 3");
  EXPECT_EQ(mismatch(), "");
}

}  // namespace
}  // namespace trelmovane
