// Finger records: the fingers of an owned item, their versions and counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "support/node_folder.hpp"
#include "support/statement_log.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane {
namespace {

using database_query::FingerData;
using database_query::FingerId;
using database_query::StaleFinger;
using testing::capture_stdout;

// Rows are put in with plain SQL, so the set-up does not lean on the functions under test. The
// tests count on ids starting at 1 in each table and rising in order of insertion.
class FingerRecordsTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }
  void add_node(const std::string& key) {
    sql("INSERT INTO node (ip, port, pubkey) VALUES ('10.0.0.1', '1', '" + key + "')");
  }
  // The version is left to its column default of 1, and the key is set because a test tells items
  // with a key from those without.
  void add_owned(const std::string& name) {
    sql("INSERT INTO data_owned (name, key) VALUES ('" + name + "', 'k')");
  }
  // Neither the node nor the item has to exist; several tests add fingers that point at ids
  // without a row.
  void add_finger(std::int64_t nodeid, std::int64_t dataid, std::int64_t version = 1) {
    sql("INSERT INTO finger (nodeid, dataid, data_version) VALUES (" + std::to_string(nodeid) +
        ", " + std::to_string(dataid) + ", " + std::to_string(version) + ")");
  }
  // Gives tries, fails and last connection in that order. at(0) throws when the finger does not
  // exist, where plain indexing would be undefined.
  Row counters(std::int64_t fingerid) {
    return database_connection::query_all(
               "SELECT connection_tries, connection_fails, last_connection_unixtime FROM finger "
               "WHERE id = ?",
               {fingerid})
        .at(0);
  }
  // The stale fingers as a set, since the items are drawn in random order.
  static std::set<std::vector<std::int64_t>> as_set(const std::vector<StaleFinger>& stale) {
    std::set<std::vector<std::int64_t>> result;
    for (const auto& [finger_id, nodeid, dataid, finger_version, owned_version] : stale) {
      result.insert({finger_id, nodeid, dataid, finger_version, owned_version});
    }
    return result;
  }
};

TEST_F(FingerRecordsTest, NoItemIdGivesNoFingersWithoutAQuery) {
  // A finger with item id 0 is really there, so an empty answer below cannot come from an empty
  // table.
  add_finger(1, 0);
  testing::StatementLog log;
  EXPECT_TRUE(database_query::get_all_fingers(0).empty());
  EXPECT_TRUE(database_query::get_all_fingers(std::nullopt).empty());
  EXPECT_TRUE(log.statements().empty());
}

TEST_F(FingerRecordsTest, CountIsTakenAtTheHighestFingerVersion) {
  struct Case {
    std::vector<std::int64_t> versions;
    std::int64_t highest;
    std::int64_t count;
  };
  // Only fingers at the top version count: {2, 3, 1, 3} has its highest at 3, held twice, so the
  // count is 2, while {1, 1, 2} gives 1. An item without fingers gives 0 for both.
  const Case cases[] = {
      {{}, 0, 0},
      {{1, 1}, 1, 2},
      {{1, 1, 2}, 2, 1},
      {{2, 3, 1, 3}, 3, 2},
  };
  std::int64_t dataid = 0;
  for (const Case& c : cases) {
    // The counter is raised before use, so it equals the id that the new item receives, 1 for the
    // first case.
    add_owned("item" + std::to_string(++dataid));
    add_finger(1, dataid + 100);  // another item's finger never counts
    for (std::int64_t version : c.versions) add_finger(1, dataid, version);
    SCOPED_TRACE("item " + std::to_string(dataid));
    EXPECT_EQ(database_query::get_all_fingers(dataid).size(), c.versions.size());
    EXPECT_EQ(database_query::get_highest_version(dataid), c.highest);
    EXPECT_EQ(database_query::get_number_of_fingers(dataid), c.count);
  }
}

TEST_F(FingerRecordsTest, CountReadsEveryFingersVersionWithItsOwnStatement) {
  add_owned("item");
  for (std::int64_t version : {1, 2, 2}) add_finger(1, 1, version);
  // The log starts after the inserts, which keeps their statements out of the exact list below.
  testing::StatementLog log;
  EXPECT_EQ(database_query::get_number_of_fingers(1), 2);
  std::vector<std::string> expanded;
  for (const auto& statement : log.statements()) expanded.push_back(statement.expanded);
  // Three fingers cost five statements: one for the list, one for each version and one for the
  // count at the highest version found, here 2.
  EXPECT_EQ(expanded, (std::vector<std::string>{
                          "SELECT id FROM finger WHERE dataid = 1",
                          "SELECT data_version FROM finger WHERE id = 1",
                          "SELECT data_version FROM finger WHERE id = 2",
                          "SELECT data_version FROM finger WHERE id = 3",
                          "SELECT COUNT(*) FROM finger WHERE dataid = 1 AND data_version = 2",
                      }));
}

TEST_F(FingerRecordsTest, FingerDeletedDuringTheVersionWalkIsSkipped) {
  add_owned("item");
  for (std::int64_t version : {1, 3, 2}) add_finger(1, 1, version);
  testing::StatementLog log;
  // A second writer removes the version-3 finger after the list was read.
  log.before_statement = [this](const std::string& text) {
    if (text == "SELECT data_version FROM finger WHERE id = ?")
      sql("DELETE FROM finger WHERE id = 2");
  };
  // The list holds fingers 1, 2 and 3, but finger 2 with version 3 is gone when its turn comes.
  // The versions left are 1 and 2, so the highest is 2, and one finger has it.
  EXPECT_EQ(database_query::get_highest_version(1), 2);
  EXPECT_EQ(database_query::get_number_of_fingers(1), 1);
  // Without this check, a failed delete inside the hook could go unnoticed and leave the test with
  // the wrong cause.
  EXPECT_TRUE(log.hook_errors().empty());
}

TEST_F(FingerRecordsTest, FingerDataAndVersionById) {
  add_finger(4, 7, 3);
  // The pair is node first, then item, and it is read from the finger row alone: neither node 4
  // nor item 7 has been added.
  EXPECT_EQ(database_query::get_finger_data(1), (FingerData{4, 7}));
  EXPECT_EQ(database_query::get_finger_data(2), std::nullopt);
  EXPECT_EQ(database_query::get_finger_version(1), 3);
  EXPECT_EQ(database_query::get_finger_version(2), std::nullopt);
}

TEST_F(FingerRecordsTest, FingerOfANodeIsFoundOnlyWhileTheNodeExists) {
  add_node("a");
  add_node("b");
  add_owned("item");
  add_finger(2, 1);
  testing::StatementLog log;
  // The item comes first and the node second here, the reverse of get_finger_id(), and a swap
  // would still compile.
  EXPECT_EQ(database_query::get_finger(1, 2), 1);
  EXPECT_EQ(log.statements().front().expanded,
            "SELECT finger.id FROM finger JOIN node ON node.id = finger.nodeid WHERE finger.dataid "
            "= 1 AND "
            "node.id = 2 LIMIT 1");
  EXPECT_EQ(database_query::get_finger(1, 1), 0);  // node a holds no finger
  EXPECT_EQ(database_query::get_finger(2, 2), 0);  // no such item
  // Deleting a node leaves its fingers in place. The join is what hides them, so get_finger()
  // reports 0 while get_finger_data() still finds the row.
  sql("DELETE FROM node WHERE id = 2");
  EXPECT_EQ(database_query::get_finger(1, 2), 0);
  EXPECT_EQ(database_query::get_finger_data(1),
            (FingerData{2, 1}));  // the finger row is still there
}

TEST_F(FingerRecordsTest, NewFingersStartAtVersionOneAndMayRepeat) {
  database_query::insert_finger(4, 7);
  database_query::insert_finger(4, 7);
  database_query::insert_finger(5, 7);
  // Selecting every column pins their order as well: id, node, item, version 1 and three counters
  // at 0.
  EXPECT_EQ(database_connection::query_all("SELECT * FROM finger WHERE id = 1"),
            (std::vector<Row>{{std::int64_t{1}, std::int64_t{4}, std::int64_t{7}, std::int64_t{1},
                               std::int64_t{0}, std::int64_t{0}, std::int64_t{0}}}));
  EXPECT_EQ(database_query::get_all_fingers(7), (std::vector<std::int64_t>{1, 2, 3}));
  // Fingers 1 and 2 both match this pair, and the first one is given. The swapped arguments on the
  // next line find nothing, which catches a mix-up of node and item.
  EXPECT_EQ(database_query::get_finger_id(4, 7), (FingerId{1}));
  EXPECT_EQ(database_query::get_finger_id(7, 4), std::nullopt);
  EXPECT_EQ(database_query::get_fingers_by_version(7, 1), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(database_query::get_fingers_by_version(7, 2).empty());
}

TEST_F(FingerRecordsTest, NodeOfAFingerHasTwoNotFoundResults) {
  add_finger(4, 7);
  EXPECT_EQ(database_query::get_fingers_node_id(1), 4);
  EXPECT_EQ(database_query::get_node_from_finger(1), 4);
  // One lookup says not found with an empty optional and the other with 0, so a caller of the
  // second has to test for 0 before using the result as a node id.
  EXPECT_EQ(database_query::get_fingers_node_id(2), std::nullopt);
  EXPECT_EQ(database_query::get_node_from_finger(2), 0);
}

TEST_F(FingerRecordsTest, RandomFingerIsDrawnAmongAll) {
  EXPECT_EQ(database_query::get_random_finger_id(), std::nullopt);
  add_finger(1, 1);
  add_finger(2, 2, 5);
  std::set<std::int64_t> drawn;
  // With two fingers equally likely, 60 draws miss one of them with a chance of about 2 in 2^60.
  // An empty draw would enter the set as 0 and fail the comparison.
  for (int i = 0; i < 60; ++i) drawn.insert(database_query::get_random_finger_id().value_or(0));
  EXPECT_EQ(drawn, (std::set<std::int64_t>{1, 2}));
}

TEST_F(FingerRecordsTest, QualityIsRecordedOnTheFingerIdAlone) {
  add_finger(1, 1);
  add_finger(2, 1);
  database_query::update_finger_quality(2, 1, false);  // node 2 holds finger 2, not finger 1
  database_query::update_finger_quality(99, 1, false);
  // Both failures landed on finger 1, although nodes 2 and 99 do not hold it: the node argument
  // does not take part in choosing the row. A failure raises tries and fails together and leaves
  // the time alone.
  EXPECT_EQ(counters(1), (Row{std::int64_t{2}, std::int64_t{2}, std::int64_t{0}}));
  database_query::update_finger_quality(0, 1, true);
  const Row row = counters(1);
  EXPECT_EQ(row[0], Value{std::int64_t{3}});
  EXPECT_EQ(row[1], Value{std::int64_t{2}});
  // A success stores the text of DateTime('now'), while a finger without one still holds the
  // integer 0. Code that reads this column has to expect both types.
  const std::string stamp = std::get<std::string>(row[2]);
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << stamp;
  database_query::update_finger_quality(1, 1, false);
  // A later failure keeps the time of the last success; only the two counters move, from 3 and 2
  // to 4 and 3.
  EXPECT_EQ(counters(1), (Row{std::int64_t{4}, std::int64_t{3}, stamp}));
  EXPECT_EQ(counters(2), (Row{std::int64_t{0}, std::int64_t{0}, std::int64_t{0}}));
  database_query::update_finger_quality(1, 3, true);  // no such finger: nothing changes
  EXPECT_EQ(counters(2), (Row{std::int64_t{0}, std::int64_t{0}, std::int64_t{0}}));
}

TEST_F(FingerRecordsTest, StaleFingersHoldAnOlderVersionThanTheirItem) {
  EXPECT_TRUE(database_query::get_stale_data_fingers().empty());
  add_owned("current");  // version 1, fingers at 1
  add_finger(1, 1);
  add_owned("raised");
  // Raising the item alone leaves its fingers behind: 2 and 3 at version 2 become stale, while
  // finger 4, added at version 3, is up to date.
  sql("UPDATE data_owned SET data_version = 3 WHERE id = 2");
  add_finger(1, 2, 2);
  add_finger(2, 2, 2);
  add_finger(3, 2, 3);
  add_owned("keyless");  // items without a key are examined too
  sql("UPDATE data_owned SET key = NULL, data_version = 2 WHERE id = 3");
  add_finger(4, 3, 1);
  const std::vector<StaleFinger> stale = database_query::get_stale_data_fingers();
  // Each entry reads finger, node, item, finger version, item version. So {5, 4, 3, 1, 2} is
  // finger 5 on node 4 for item 3, at version 1 where the item has 2.
  EXPECT_EQ(as_set(stale), (std::set<std::vector<std::int64_t>>{
                               {2, 1, 2, 2, 3}, {3, 2, 2, 2, 3}, {5, 4, 3, 1, 2}}));
  // Being stale does not remove a finger from the records, but the count is taken at version 3,
  // where finger 4 stands alone.
  EXPECT_EQ(database_query::get_number_of_fingers(2), 1);
  EXPECT_EQ(database_query::get_fingers_by_version(2, 2), (std::vector<std::int64_t>{2, 3}));
}

TEST_F(FingerRecordsTest, StaleFingersAreSoughtAmongTenItemsAtATime) {
  for (int item = 1; item <= 12; ++item) {
    add_owned("item" + std::to_string(item));
    add_finger(1, item);
  }
  // All twelve items now stand above their single finger at version 1, so a result of ten entries
  // means that ten different items were drawn.
  sql("UPDATE data_owned SET data_version = 2");
  testing::StatementLog log;
  std::set<std::int64_t> seen;
  // If the draws are even, a given item is left out of one call with chance 2/12, and out of all
  // twenty with about 3 in 10^16, so the check for twelve items does not fail by bad luck.
  for (int call = 0; call < 20; ++call) {
    const auto stale = database_query::get_stale_data_fingers();
    EXPECT_EQ(stale.size(), 10u);
    for (const StaleFinger& finger : stale) seen.insert(finger.dataid);
  }
  EXPECT_EQ(seen.size(), 12u);  // each call draws anew
  const auto& statements = log.statements();
  const auto first_finger_lookup = std::find_if(
      statements.begin(), statements.end(),
      [](const auto& statement) { return statement.text.rfind("SELECT id, nodeid", 0) == 0; });
  ASSERT_NE(first_finger_lookup, statements.end());
  EXPECT_EQ(first_finger_lookup->text,
            "SELECT id, nodeid, dataid, data_version FROM finger WHERE dataid = ? AND "
            "data_version < ?");
  // The bound limit is the item's own version, 2 here, and the comparison is strict, so fingers
  // already at that version are left out by the query itself.
  EXPECT_TRUE(std::regex_match(first_finger_lookup->expanded,
                               std::regex(R"(.* WHERE dataid = \d+ AND data_version < 2)")));
  // The lookups read in the draw's read transaction, right after it.
  EXPECT_EQ(std::prev(first_finger_lookup)->text,
            "SELECT id, data_version FROM data_owned WHERE id = ?");
}

TEST_F(FingerRecordsTest, DeletingFingersOfAnOwnedItem) {
  add_owned("alpha");
  add_owned("beta");
  add_finger(1, 1);
  add_finger(2, 1);
  add_finger(1, 2);
  // Starting at true makes the first check meaningful: the false must come from the call for the
  // unknown name, which also prints nothing.
  bool deleted = true;
  EXPECT_EQ(capture_stdout([&] { deleted = database_query::delete_fingers("gamma"); }), "");
  EXPECT_FALSE(deleted);
  EXPECT_EQ(capture_stdout([&] { deleted = database_query::delete_fingers("alpha"); }),
            "Delete fingers pointing on owned data id 1\n");
  EXPECT_TRUE(deleted);
  // A second call finds no fingers left but prints and returns the same, so the result tells
  // whether the item exists, not whether rows were removed.
  EXPECT_EQ(capture_stdout([&] { deleted = database_query::delete_fingers("alpha"); }),
            "Delete fingers pointing on owned data id 1\n");
  EXPECT_TRUE(deleted);  // the item is still there, without fingers
  // Finger 3 belongs to beta and survives; fingers 1 and 2 of alpha are gone.
  EXPECT_EQ(database_connection::query_all("SELECT id FROM finger"),
            (std::vector<Row>{{std::int64_t{3}}}));
  EXPECT_EQ(database_query::get_link_dataid_by_name("alpha"), 1);
}

TEST_F(FingerRecordsTest, WritesAndLookupsSendTheirStatements) {
  add_owned("alpha");
  add_finger(1, 1);
  struct Case {
    std::function<void()> action;
    const char* expanded;
  };
  // The order matters: the updates need finger 1, and the last case removes all fingers, which the
  // lookups further down rely on. Node 8 appears in none of the expected updates, since the row is
  // chosen by finger id.
  const Case cases[] = {
      {[] { database_query::insert_finger(3, 1); },
       "INSERT INTO finger (nodeid, dataid) VALUES (3, 1)"},
      {[] { database_query::update_finger_quality(8, 1, true); },
       "UPDATE finger SET connection_tries=connection_tries+1, "
       "last_connection_unixtime=DateTime('now')  WHERE id = 1 "},
      {[] { database_query::update_finger_quality(8, 1, false); },
       "UPDATE finger SET connection_tries=connection_tries+1, "
       "connection_fails=connection_fails+1  WHERE id = 1 "},
      {[] { capture_stdout([] { database_query::delete_fingers("alpha"); }); },
       "DELETE FROM finger WHERE dataid = 1"},
  };
  for (const Case& c : cases) testing::expect_committed_write(c.action, c.expanded);
  testing::StatementLog log;
  database_query::get_fingers_by_version(1, 2);
  database_query::get_finger_data(1);
  database_query::get_finger_id(3, 1);
  database_query::get_random_finger_id();
  database_query::get_fingers_node_id(1);
  database_query::get_node_from_finger(1);
  std::vector<std::string> expanded;
  for (const auto& statement : log.statements()) expanded.push_back(statement.expanded);
  // The texts are compared character by character, with the bound values filled in. On the emptied
  // table both ends of the id range are NULL, so the draw stops after that one query and closes
  // its transaction.
  EXPECT_EQ(expanded, (std::vector<std::string>{
                          "SELECT id FROM finger WHERE dataid = 1 AND data_version = 2",
                          "SELECT nodeid, dataid FROM finger WHERE id = 1",
                          "SELECT id FROM finger WHERE nodeid = 3 AND dataid = 1",
                          "BEGIN",  // the draw, on a table that the cases emptied
                          "SELECT (SELECT MIN(id) FROM finger), (SELECT MAX(id) FROM finger)",
                          "ROLLBACK",  // the draw's read ends
                          "SELECT nodeid FROM finger WHERE id = 1",
                          "SELECT nodeid FROM finger WHERE id = 1",
                      }));
}

TEST_F(FingerRecordsTest, ItemWithAThousandFingers) {
  add_owned("big");
  // The versions cycle through 1 + i % 3. Version 3 falls on i = 2, 5, up to 998, which is 333
  // fingers; version 1 has 333 and version 2 has 334.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
      "INSERT INTO finger (nodeid, dataid, data_version) SELECT i, 1, 1 + i % 3 FROM n");
  EXPECT_EQ(database_query::get_all_fingers(1).size(), 1000u);
  EXPECT_EQ(database_query::get_highest_version(1), 3);
  EXPECT_EQ(database_query::get_number_of_fingers(1), 333);
  sql("UPDATE data_owned SET data_version = 3");
  // The limit of ten applies to items, not to fingers: this one item yields all 333 + 334 = 667
  // fingers below version 3.
  EXPECT_EQ(database_query::get_stale_data_fingers().size(), 667u);
  EXPECT_EQ(capture_stdout([] { database_query::delete_fingers("big"); }),
            "Delete fingers pointing on owned data id 1\n");
  // With no fingers left the highest version is 0, and so is the count, although the item itself
  // still stands at version 3.
  EXPECT_EQ(database_query::get_number_of_fingers(1), 0);
}

}  // namespace
}  // namespace trelmovane
