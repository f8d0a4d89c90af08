// Finger records: the fingers of an owned item, their versions and counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/node_folder.hpp"
#include "support/statement_log.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane {
namespace {

using database_query::FingerData;
using testing::capture_stdout;

class FingerRecordsTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }
  void add_node(const std::string& key) {
    sql("INSERT INTO node (ip, port, pubkey) VALUES ('10.0.0.1', '1', '" + key + "')");
  }
  void add_owned(const std::string& name) {
    sql("INSERT INTO data_owned (name, key) VALUES ('" + name + "', 'k')");
  }
  void add_finger(std::int64_t nodeid, std::int64_t dataid, std::int64_t version = 1) {
    sql("INSERT INTO finger (nodeid, dataid, data_version) VALUES (" + std::to_string(nodeid) +
        ", " + std::to_string(dataid) + ", " + std::to_string(version) + ")");
  }
};

TEST_F(FingerRecordsTest, NoItemIdGivesNoFingersWithoutAQuery) {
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
  const Case cases[] = {
      {{}, 0, 0},
      {{1, 1}, 1, 2},
      {{1, 1, 2}, 2, 1},
      {{2, 3, 1, 3}, 3, 2},
  };
  std::int64_t dataid = 0;
  for (const Case& c : cases) {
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
  testing::StatementLog log;
  EXPECT_EQ(database_query::get_number_of_fingers(1), 2);
  std::vector<std::string> expanded;
  for (const auto& statement : log.statements()) expanded.push_back(statement.expanded);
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
  EXPECT_EQ(database_query::get_highest_version(1), 2);
  EXPECT_EQ(database_query::get_number_of_fingers(1), 1);
  EXPECT_TRUE(log.hook_errors().empty());
}

TEST_F(FingerRecordsTest, FingerDataAndVersionById) {
  add_finger(4, 7, 3);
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
  EXPECT_EQ(database_query::get_finger(1, 2), 1);
  EXPECT_EQ(log.statements().front().expanded,
            "SELECT finger.id FROM finger JOIN node ON node.id = finger.nodeid WHERE finger.dataid "
            "= 1 AND "
            "node.id = 2 LIMIT 1");
  EXPECT_EQ(database_query::get_finger(1, 1), 0);  // node a holds no finger
  EXPECT_EQ(database_query::get_finger(2, 2), 0);  // no such item
  sql("DELETE FROM node WHERE id = 2");
  EXPECT_EQ(database_query::get_finger(1, 2), 0);
  EXPECT_EQ(database_query::get_finger_data(1),
            (FingerData{2, 1}));  // the finger row is still there
}

}  // namespace
}  // namespace trelmovane
