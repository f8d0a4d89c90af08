// The node registry: lookups, insertion rules, the random draw and the
// connection counters.
#include <gtest/gtest.h>

#include <string>

#include "support/node_folder.hpp"
#include "support/statement_log.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane {
namespace {

using database_query::NodeData;
using testing::capture_stdout;

class NodeRegistryTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }
};

TEST_F(NodeRegistryTest, NodeDataIsReadByIdWithThePortAsText) {
  sql("INSERT INTO node (ip, port, pubkey) VALUES ('10.0.0.1', 46000, 'key-a')");
  sql("INSERT INTO node (ip, port, pubkey) VALUES ('10.0.0.2', '5', NULL)");
  testing::StatementLog log;
  EXPECT_EQ(database_query::get_node_data(1), (NodeData{"10.0.0.1", "46000", "key-a"}));
  EXPECT_EQ(database_query::get_node_data(2), (NodeData{"10.0.0.2", "5", std::nullopt}));
  EXPECT_EQ(database_query::get_node_data(3), std::nullopt);
  EXPECT_EQ(database_query::get_node_data(0), std::nullopt);
  ASSERT_EQ(log.statements().size(), 4u);
  EXPECT_EQ(log.statements()[0].expanded, "SELECT ip, port, pubkey FROM node WHERE id = 1 LIMIT 1");
}

TEST_F(NodeRegistryTest, NodeIdIsFoundByKeyAlone) {
  sql("INSERT INTO node (ip, port, pubkey) VALUES ('10.0.0.1', '1', 'key-a')");
  sql("INSERT INTO node (ip, port, pubkey) VALUES ('10.0.0.2', '2', 'key-b')");
  testing::StatementLog log;
  EXPECT_EQ(database_query::get_nodeid("", 0, "key-b"), 2);
  EXPECT_EQ(database_query::get_nodeid("10.0.0.1", "1", "key-c"), 0);
  EXPECT_EQ(database_query::get_nodeid_from_rsapubkey("key-a"), 1);
  EXPECT_EQ(database_query::get_nodeid_from_rsapubkey("KEY-A"), 0);
  EXPECT_EQ(log.statements().front().expanded, "SELECT id FROM node WHERE pubkey = 'key-b'");
}

}  // namespace
}  // namespace trelmovane
