// Owned and shared data records and the storage folders of foreign keys.
#include <gtest/gtest.h>

#include <string>

#include "support/node_folder.hpp"
#include "support/statement_log.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane {
namespace {

using database_query::LinkNames;
using testing::capture_stdout;

class DataRecordsTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }
  // Adds an owned item as the node's main program would.
  void add_owned(const std::string& name, const std::string& key = "'k'",
                 const std::string& pubkey = "owner") {
    sql("INSERT INTO data_owned (name, originalfilename, key, iv, pubkey) VALUES ('" + name +
        "', 'orig-" + name + "', " + key + ", 'iv-" + name + "', '" + pubkey + "')");
  }
};

TEST_F(DataRecordsTest, OwnedItemIsFoundByNameAndById) {
  add_owned("alpha");
  add_owned("beta", "''");
  sql("UPDATE data_owned SET wanted_fingers = 3 WHERE name = 'beta'");
  testing::StatementLog log;
  EXPECT_EQ(database_query::get_link_dataid_by_name("beta"), 2);
  EXPECT_EQ(database_query::get_link_data_by_dataid(1), (LinkNames{"alpha", "orig-alpha"}));
  EXPECT_EQ(database_query::get_wanted_fingers(1), 10);  // the column's default
  EXPECT_EQ(database_query::get_wanted_fingers(2), 3);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "SELECT id FROM data_owned WHERE name = ? ",
                             "SELECT name, originalfilename FROM data_owned WHERE id = ? ",
                             "SELECT wanted_fingers FROM data_owned WHERE id = ?",
                             "SELECT wanted_fingers FROM data_owned WHERE id = ?",
                         }));
}

TEST_F(DataRecordsTest, UnknownOwnedItemGivesEachLookupsOwnNotFoundResult) {
  add_owned("alpha");
  EXPECT_EQ(database_query::get_link_dataid_by_name("Alpha"), std::nullopt);
  EXPECT_EQ(database_query::get_link_dataid_by_name("alpha "), std::nullopt);
  EXPECT_EQ(database_query::get_link_data_by_dataid(2), (LinkNames{std::nullopt, std::nullopt}));
  EXPECT_EQ(database_query::get_wanted_fingers(2), std::nullopt);
}

}  // namespace
}  // namespace trelmovane
