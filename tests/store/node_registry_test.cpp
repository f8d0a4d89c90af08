// The node registry: lookups, insertion rules, the random draw and the
// connection counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>

#include "support/node_folder.hpp"
#include "support/sql.hpp"
#include "support/statement_log.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane {
namespace {

using database_query::get_random_node_id;
using database_query::NodeData;
using testing::capture_stdout;

class NodeRegistryTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }
  // Adds a node row as another program would; `port` is an SQL literal.
  void add_node(const std::string& ip, const std::string& port, const std::string& key) {
    // The ip and the key are quoted here but the port is not, so a caller picks its type: 46000 is
    // an integer literal and '46000' with its quotes a text one. The values are pasted in as they
    // are, so none may hold a single quote.
    sql("INSERT INTO node (ip, port, pubkey) VALUES ('" + ip + "', " + port + ", '" + key + "')");
  }
  // A draw of validated nodes asks for last_connection_unixtime != 0, so any date will do. Rows
  // added after this call start at 0 again and need another call.
  void validate_all() { sql("UPDATE node SET last_connection_unixtime = '2020-01-01 00:00:00'"); }
  // Every id that 60 draws give: with two or three candidates each one shows
  // up with near certainty.
  std::set<std::int64_t> draws(bool only_validated, std::optional<std::string_view> excluded = {}) {
    // A draw that finds nothing adds nothing, so an empty set means that all 60 came back empty.
    // If three candidates are equally likely, one given id is missed with a chance of (2/3)^60,
    // about 3 in 100 billion.
    std::set<std::int64_t> ids;
    for (int i = 0; i < 60; ++i) {
      if (auto id = get_random_node_id(only_validated, excluded)) ids.insert(*id);
    }
    return ids;
  }
  // Gives the tries, the fails and the last success, in that order, which the tests index by
  // position. An id without a row makes at(0) throw, so a wrong id fails the test instead of
  // passing as empty counters.
  Row counters(std::int64_t nodeid) {
    return database_connection::query_all(
               "SELECT connection_tries, connection_fails, last_connection_unixtime FROM node "
               "WHERE id = ?",
               {nodeid})
        .at(0);
  }
};

TEST_F(NodeRegistryTest, NodeDataIsReadByIdWithThePortAsText) {
  add_node("10.0.0.1", "46000", "key-a");
  // Written out because add_node would quote the key and store the text 'NULL'. A missing key
  // comes back as an empty optional inside the NodeData, unlike an unknown id, for which the whole
  // result is empty.
  sql("INSERT INTO node (ip, port, pubkey) VALUES ('10.0.0.2', '5', NULL)");
  testing::StatementLog log;
  EXPECT_EQ(database_query::get_node_data(1), (NodeData{"10.0.0.1", "46000", "key-a"}));
  EXPECT_EQ(database_query::get_node_data(2), (NodeData{"10.0.0.2", "5", std::nullopt}));
  EXPECT_EQ(database_query::get_node_data(3), std::nullopt);
  EXPECT_EQ(database_query::get_node_data(0), std::nullopt);
  // Four calls give four statements, so id 0 is looked up like the others and not turned away
  // beforehand. The log starts after the rows are added, which keeps their INSERTs out of the
  // count.
  ASSERT_EQ(log.statements().size(), 4u);
  EXPECT_EQ(log.statements()[0].expanded, "SELECT ip, port, pubkey FROM node WHERE id = 1 LIMIT 1");
}

TEST_F(NodeRegistryTest, NodeIdIsFoundByKeyAlone) {
  add_node("10.0.0.1", "'1'", "key-a");
  add_node("10.0.0.2", "'2'", "key-b");
  testing::StatementLog log;
  // The ip and port take no part in the lookup: an empty ip and port 0 still find key-b, while the
  // next call gives the right address of node 1 with a foreign key and gets 0, the answer for "not
  // found". Keys must match whole and in case, as KEY-A and key- show.
  EXPECT_EQ(database_query::get_nodeid("", 0, "key-b"), 2);
  EXPECT_EQ(database_query::get_nodeid("10.0.0.1", "1", "key-c"), 0);
  EXPECT_EQ(database_query::get_nodeid_from_rsapubkey("key-a"), 1);
  EXPECT_EQ(database_query::get_nodeid_from_rsapubkey("KEY-A"), 0);
  EXPECT_TRUE(database_query::node_exists("key-a"));
  EXPECT_FALSE(database_query::node_exists("key-"));
  EXPECT_EQ(log.statements().front().expanded, "SELECT id FROM node WHERE pubkey = 'key-b'");
  EXPECT_EQ(log.statements().back().expanded, "SELECT id FROM node WHERE pubkey = 'key-' LIMIT 1");
}

TEST_F(NodeRegistryTest, DrawBindsTheOwnAddressAsStoredAndDummyForNoExcludedKey) {
  // The only node stands at the own address: the draw tries its rank a few
  // times, then reads the candidates and checks the one there with the
  // conditions. Without the validated nodes' ranks and index, it tries the
  // id, then orders the (no) qualifying nodes at random.
  add_node("127.0.0.1", "46000", "own");
  validate_all();
  const std::string own_checked =
      "SELECT id FROM node WHERE last_connection_unixtime != 0 AND (ip != '127.0.0.1' OR port != "
      "46000) AND pubkey != 'DUMMY' AND id = 1";
  const auto draws_sent = [](const testing::StatementLog& log) {
    std::vector<std::string> draws;
    for (const auto& statement : log.statements()) {
      // Keeps the statements that pick or check a candidate. The others that a draw sends, such as
      // the end of its read transaction, start differently and need no place in the expected
      // lists.
      if (statement.text.rfind("SELECT id FROM node", 0) == 0) draws.push_back(statement.expanded);
    }
    return draws;
  };
  {
    testing::StatementLog log;
    EXPECT_EQ(get_random_node_id(), std::nullopt);
    EXPECT_EQ(get_random_node_id(false, "key-x"), std::nullopt);
    // With one node every rank leads to id 1, so the first draw sends the same check eight times.
    // It then lists up to 64 candidates and checks the one it finds, the ninth check. The draw
    // over all nodes goes straight to its list and a single check.
    std::vector<std::string> expected(8, own_checked);
    expected.insert(
        expected.end(),
        {"SELECT id FROM node INDEXED BY node_validated WHERE last_connection_unixtime != 0 LIMIT 64",
         own_checked, "SELECT id FROM node LIMIT 64",
         "SELECT id FROM node WHERE (ip != '127.0.0.1' OR port != 46000) AND pubkey != 'key-x' AND "
         "id = 1"});
    EXPECT_EQ(draws_sent(log), expected);
  }
  // Without the index and the ranks the draw has to fall back. The ORDER BY RANDOM() statement
  // applies the conditions to the whole table, so its empty answer settles that no node qualifies,
  // which a failed try of one id could not do in a larger table.
  sql(std::string("DROP INDEX node_validated;") + testing::kDropValidatedRanks);
  testing::StatementLog log;
  EXPECT_EQ(get_random_node_id(), std::nullopt);
  EXPECT_EQ(draws_sent(log),
            (std::vector<std::string>{
                "SELECT id FROM node WHERE last_connection_unixtime != 0 AND (ip "
                "!= '127.0.0.1' OR port != 46000) AND pubkey != 'DUMMY' AND id = 1",
                "SELECT id FROM node WHERE last_connection_unixtime != 0 AND (ip "
                "!= '127.0.0.1' OR port != 46000) AND pubkey != 'DUMMY' ORDER BY "
                "RANDOM() LIMIT 1;",
            }));
}

TEST_F(NodeRegistryTest, DrawLeavesOutNodesAtTheOwnIpAndPortWhateverTheirPortForm) {
  struct Case {
    const char* name;
    const char* port_setting;  // extra configuration_string row for "port", or none
  };
  const Case cases[] = {{"integer port setting", nullptr}, {"text port setting", "46000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share one database, so the nodes and the extra setting of the previous case go
    // first. The test later finds its ids by key and does not rely on numbering that starts again
    // at 1.
    sql("DELETE FROM node; DELETE FROM configuration_string WHERE name = 'port'");
    if (c.port_setting) {
      sql(std::string("INSERT INTO configuration_string VALUES ('port', '") + c.port_setting +
          "')");
    }
    add_node("127.0.0.1", "46000", "own-int");  // stored through the column's text affinity
    add_node("127.0.0.1", "'46000'", "own-text");
    validate_all();
    EXPECT_TRUE(draws(true).empty());
    EXPECT_TRUE(draws(false).empty());

    add_node("127.0.0.1", "46001", "same-ip");
    add_node("127.0.0.2", "'46000'", "same-port");
    // Needed a second time because the two new rows still have 0 as their last connection, and
    // draws(true) would miss them.
    validate_all();
    const auto id = [](const char* key) { return database_query::get_nodeid_from_rsapubkey(key); };
    const std::set<std::int64_t> others{id("same-ip"), id("same-port")};
    EXPECT_EQ(draws(true), others);
    EXPECT_EQ(draws(false), others);
  }
}

TEST_F(NodeRegistryTest, DrawOfValidatedNodesFollowsTheFirstSuccess) {
  add_node("10.0.0.1", "1", "a");
  add_node("10.0.0.2", "2", "b");
  EXPECT_TRUE(draws(true).empty());
  EXPECT_EQ(draws(false), (std::set<std::int64_t>{1, 2}));
  database_query::update_node_quality(2, true);
  EXPECT_EQ(draws(true), (std::set<std::int64_t>{2}));
  // Failures raise the counters but leave the time of the last success alone, so node 2 stays a
  // candidate however many attempts fail after it.
  database_query::update_node_quality(2, false);
  database_query::update_node_quality(2, false);
  EXPECT_EQ(draws(true), (std::set<std::int64_t>{2}));
}

TEST_F(NodeRegistryTest, DrawLeavesOutTheExcludedKey) {
  add_node("10.0.0.1", "1", "a");
  add_node("10.0.0.2", "2", "DUMMY");
  validate_all();
  EXPECT_EQ(draws(true), (std::set<std::int64_t>{1}));  // "DUMMY" stands for no key
  // Once a real key is excluded, "DUMMY" is no longer bound in its place, so the node that happens
  // to have that key can be drawn again.
  EXPECT_EQ(draws(false, "a"), (std::set<std::int64_t>{2}));
  sql("DELETE FROM node WHERE id = 2");
  EXPECT_TRUE(draws(false, "a").empty());
}

TEST_F(NodeRegistryTest, DrawWithAMissingOwnAddressSettingBindsNull) {
  // In SQL, ip != NULL is NULL, and port != 46000 is false for this row. NULL OR false is NULL,
  // which WHERE does not accept. On port 46001 the second part would be true, and NULL OR true is
  // true, so that node could still be drawn.
  add_node("10.0.0.1", "46000", "a");  // on the own port: NULL leaves it out
  sql("DELETE FROM configuration_string WHERE name = 'ip'");
  testing::StatementLog log;
  capture_stdout([] { get_random_node_id(false); });
  // The last statement of the draw, before its read transaction ends.
  const auto& statements = log.statements();
  // The checks below index back from the end of the list, which needs two entries; ASSERT ends the
  // test here if there are fewer.
  ASSERT_GE(statements.size(), 2u);
  EXPECT_EQ(statements.back().text, "ROLLBACK");
  EXPECT_EQ(statements.end()[-2].expanded,
            "SELECT id FROM node WHERE (ip != NULL OR port != 46000) AND pubkey != 'DUMMY' AND "
            "id = 1");
}

TEST_F(NodeRegistryTest, InsertionStoresANewNodeWithItsDefaults) {
  std::string out = capture_stdout([] {
    database_query::insert_node("10.1.2.3", 46000, "0123456789abcdefghijKLMNOPQRSTUVWXYZ");
  });
  // The message shows the last 20 characters of the key, here the part of a 36-character key from
  // "ghij" on. The row below must still hold the key in full. A shorter key, like the next one, is
  // printed whole.
  EXPECT_EQ(out,
            "Got new node, insert it: INSERT new node:  10.1.2.3 46000 ghijKLMNOPQRSTUVWXYZ\n");
  out = capture_stdout([] { database_query::insert_node("10.1.2.4", "7", "short", "from peer"); });
  EXPECT_EQ(out, "Got new node, insert it: INSERT new node:  10.1.2.4 7 short\n");

  // The integer port 46000 is stored as text like the port "7". A new node starts with a last
  // connection of 0, so it is not among the validated nodes until an attempt succeeds.
  EXPECT_EQ(
      database_connection::query_all(
          "SELECT ip, port, typeof(port), pubkey, connection_tries, connection_fails, "
          "last_connection_unixtime, our_ip, our_port, rem FROM node ORDER BY id"),
      (std::vector<Row>{
          {"10.1.2.3", "46000", "text", "0123456789abcdefghijKLMNOPQRSTUVWXYZ", std::int64_t{0},
           std::int64_t{0}, std::int64_t{0}, "unknown", "unknown", "UNKNOWN PROVENANCE"},
          {"10.1.2.4", "7", "text", "short", std::int64_t{0}, std::int64_t{0}, std::int64_t{0},
           "unknown", "unknown", "from peer"},
      }));
}

TEST_F(NodeRegistryTest, InsertionRefusesInOrderAndSaysSoOnlyForTheOwnKey) {
  sql("INSERT INTO rsa (privkey, pubkey) VALUES ('p', 'own-key')");
  sql("INSERT INTO configuration_string VALUES ('exclude_ip_list', '^10\\.9\\.')");
  add_node("10.0.0.1", "'1'", "known");
  struct Case {
    const char* name;
    const char* ip;
    Port port;
    const char* key;
    const char* printed;
  };
  // The own key at the own address shows the order: the message appears, so the key is compared
  // before the address, whose refusal is silent. With the two swapped, that case would print
  // nothing.
  const Case cases[] = {
      {"known key, new address", "10.0.0.9", 9, "known", ""},
      {"known key at an excluded ip", "10.9.0.1", 9, "known", ""},
      {"own key", "10.0.0.2", 2, "own-key",
       "Refused node address: Got served our own stale address\n"},
      {"own key at the own address", "127.0.0.1", 46000, "own-key",
       "Refused node address: Got served our own stale address\n"},
      {"excluded ip", "10.9.1.1", 1, "new-1", ""},
      {"own ip and integer port", "127.0.0.1", 46000, "new-2", ""},
      {"own ip and text port", "127.0.0.1", "46000", "new-3", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capture_stdout([&] { database_query::insert_node(c.ip, c.port, c.key); }), c.printed)
        << c.name;
  }
  // The one row keeps its old address too: offering a known key with a new address neither adds a
  // node nor moves the existing one.
  EXPECT_EQ(database_connection::query_all("SELECT id, ip, port, pubkey FROM node"),
            (std::vector<Row>{{std::int64_t{1}, "10.0.0.1", "1", "known"}}));
  // The own ip on another port is someone else.
  capture_stdout([] { database_query::insert_node("127.0.0.1", 46001, "new-4"); });
  EXPECT_TRUE(database_query::node_exists("new-4"));
}

TEST_F(NodeRegistryTest, AddressesHoldingAListSeparatorAreRefused) {
  add_node("10.0.0.1", "'1'", "known");
  struct Case {
    const char* ip;
    Port port;
  };
  // Written into an address list, each would split into other addresses.
  const Case cases[] = {
      {"10.0.0.2:46000:K,10.0.0.3", 1}, {"10.0.0.2,", 1},    {"::1", 1},
      {"10.0.0.2", "2,10.0.0.3:3:K"},   {"10.0.0.2", "2:3"}, {"10.0.0.2", ","},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.ip) + " port " + c.port.text();
    EXPECT_THROW(database_query::insert_node(c.ip, c.port, "new"), std::invalid_argument) << label;
    // A known key is normally passed over in silence, so an exception here shows that the address
    // is checked before the key is looked up. The update must refuse the same values, or they
    // could reach the table through an existing node.
    EXPECT_THROW(database_query::insert_node(c.ip, c.port, "known"), std::invalid_argument)
        << label;
    EXPECT_THROW(database_query::update_node_address(1, c.ip, c.port), std::invalid_argument)
        << label;
  }
  EXPECT_EQ(database_connection::query_all("SELECT ip, port, pubkey FROM node"),
            (std::vector<Row>{{"10.0.0.1", "1", "known"}}));
  try {
    database_query::insert_node("10.0.0.2:1", 46000, "new");
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()),
              "refused address: the ip \"10.0.0.2:1\" holds \",\" or \":\", the separators of "
              "address lists");
  }
}

// Keys too are written into address lists, and every field reaches the log:
// none may be empty, hold a separator, a ";" or a space, or a control
// character.
TEST_F(NodeRegistryTest, UnfitIpsPortsAndKeysAreRefusedWithTheReason) {
  add_node("10.0.0.1", "'1'", "known");
  using namespace std::string_literals;
  // The fields are std::string, not const char*, because one key holds a zero byte. With the s
  // suffix its literal keeps all three characters; a C string would end after the K and the case
  // would test a valid key.
  struct Case {
    std::string ip, port, key;
    std::string reason;
  };
  // "K\nforged line" holds both a line break and a space and is reported for the space, so that
  // check comes before the one for control characters. Unprintable bytes are shown as \x and two
  // hex digits, which keeps the message on one line.
  const Case cases[] = {
      {"10.0.0.2", "2", "K,6.6.6.6:666:EVILKEY", "the key \"K,6.6.6.6:666:EVILKEY\" holds \",\""},
      {"10.0.0.2", "2", "K:1", "the key \"K:1\" holds \",\" or \":\""},
      {"10.0.0.2", "2", "K\nforged line", "the key \"K\\x0aforged line\" holds \";\" or a space"},
      {"10.0.0.2", "2", "K\n", "the key \"K\\x0a\" holds a control character"},
      {"10.0.0.2", "2", "K\0X"s, "the key \"K\\x00X\" holds a control character"},
      {"10.0.0.2", "2", "", "the key \"\" is empty"},
      {"10.0.0.2 ", "2", "new", "the ip \"10.0.0.2 \" holds \";\" or a space"},
      {"10.0.0.2;", "2", "new", "the ip \"10.0.0.2;\" holds \";\""},
      {"10.0.0.2\n", "2", "new", "the ip \"10.0.0.2\\x0a\" holds a control character"},
      {"10.0.0.2\x7f", "2", "new", "the ip \"10.0.0.2\\x7f\" holds a control character"},
      {"", "2", "new", "the ip \"\" is empty"},
      {"10.0.0.2", "", "new", "the port \"\" is empty"},
      {"10.0.0.2", "2\t", "new", "the port \"2\\x09\" holds a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    try {
      database_query::insert_node(c.ip, Port(c.port), c.key);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      // rfind with position 0 matches at the start and nowhere else, so this is a prefix test. A
      // reason in the table may therefore stop early, as the first one does after its comma.
      EXPECT_EQ(std::string(error.what()).rfind("refused address: " + c.reason, 0), 0u)
          << error.what();
    }
    // The key "new" marks the cases whose ip or port is at fault. The two updates take no key, so
    // for the other cases they would have a valid address and nothing to refuse.
    if (c.key == "new") {
      EXPECT_THROW(database_query::update_node_address(1, c.ip, Port(c.port)),
                   std::invalid_argument);
      EXPECT_THROW(database_query::update_our_address_for_node(1, c.ip, Port(c.port)),
                   std::invalid_argument);
    }
  }
  EXPECT_EQ(database_connection::query_all("SELECT ip, port, pubkey, our_ip FROM node"),
            (std::vector<Row>{{"10.0.0.1", "1", "known", "unknown"}}));
}

TEST_F(NodeRegistryTest, QualityCountsAttemptsAndTheLastSuccessStays) {
  add_node("10.0.0.1", "1", "a");
  add_node("10.0.0.2", "2", "b");
  for (int i = 0; i < 3; ++i) database_query::update_node_quality(1, false);
  EXPECT_EQ(counters(1), (Row{std::int64_t{3}, std::int64_t{3}, std::int64_t{0}}));
  database_query::update_node_quality(1, true);
  Row row = counters(1);
  EXPECT_EQ(row[0], Value{std::int64_t{4}});
  EXPECT_EQ(row[1], Value{std::int64_t{3}});
  // The column changes type with the first success, from the integer 0 to a text timestamp.
  // std::get throws if the integer is still there, which fails the test.
  const std::string stamp = std::get<std::string>(row[2]);
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << stamp;
  database_query::update_node_quality(1, false);
  // Five tries less four fails leaves the one success, and its timestamp must be the very text
  // read before this failure.
  EXPECT_EQ(counters(1), (Row{std::int64_t{5}, std::int64_t{4}, stamp}));
  EXPECT_EQ(counters(2), (Row{std::int64_t{0}, std::int64_t{0}, std::int64_t{0}}));
}

TEST_F(NodeRegistryTest, OwnAddressForANodeIsRecordedAndCompared) {
  add_node("10.0.0.1", "1", "a");
  EXPECT_FALSE(database_query::is_nodes_our_address_correct(1, "127.0.0.1", 46000));
  EXPECT_TRUE(database_query::is_nodes_our_address_correct(1, "unknown", "unknown"));  // defaults
  EXPECT_EQ(capture_stdout([] { database_query::update_our_address_for_node(1, "1.2.3.4", 5); }),
            "nodeid, ourip ourport 1 1.2.3.4 5\n");
  EXPECT_TRUE(database_query::is_nodes_our_address_correct(1, "1.2.3.4", 5));
  EXPECT_TRUE(database_query::is_nodes_our_address_correct(1, "1.2.3.4", "5"));
  // Ports are compared as text: 5 and "5" are the same, while "05" is a different port although
  // its number is equal.
  EXPECT_FALSE(database_query::is_nodes_our_address_correct(1, "1.2.3.4", "05"));
  EXPECT_FALSE(database_query::is_nodes_our_address_correct(2, "1.2.3.4", 5));
}

TEST_F(NodeRegistryTest, UpdatesOfAnUnknownIdChangeNothing) {
  add_node("10.0.0.1", "1", "a");
  capture_stdout([] {
    database_query::update_node_address(2, "9.9.9.9", 9);
    database_query::update_our_address_for_node(2, "9.9.9.9", 9);
    database_query::update_node_quality(2, true);
    database_query::update_node_quality(2, false);
  });
  // An update of a missing id matches no row, and it neither throws nor creates one. SELECT *
  // compares all columns of node 1, including the rem column, which is NULL because add_node does
  // not set it.
  EXPECT_EQ(
      database_connection::query_all("SELECT * FROM node"),
      (std::vector<Row>{{std::int64_t{1}, "10.0.0.1", "1", "a", std::int64_t{0}, std::int64_t{0},
                         std::int64_t{0}, "unknown", "unknown", std::monostate{}}}));
}

TEST_F(NodeRegistryTest, WritesSendTheirStatementAndCommitIt) {
  add_node("10.0.0.1", "1", "a");
  struct Case {
    std::function<void()> action;
    const char* expanded;
  };
  const Case cases[] = {
      {[] { database_query::insert_node("10.0.0.2", 7, "b", "r"); },
       "INSERT INTO node (ip, port, pubkey, rem) VALUES('10.0.0.2', '7', 'b', 'r')"},
      {[] { database_query::update_node_address(1, "10.0.0.3", 8); },
       "UPDATE node SET ip = '10.0.0.3', port = '8' WHERE id = 1 "},
      {[] { database_query::update_our_address_for_node(1, "1.1.1.1", 9); },
       "UPDATE node SET our_ip = '1.1.1.1', our_port = '9' WHERE id = 1 "},
      {[] { database_query::update_node_quality(1, true); },
       "UPDATE node SET connection_tries=connection_tries+1, "
       "last_connection_unixtime=DateTime('now') WHERE id = 1 "},
      {[] { database_query::update_node_quality(1, false); },
       "UPDATE node SET connection_tries=connection_tries+1, connection_fails=connection_fails+1 "
       "WHERE id = 1 "},
  };
  for (const Case& c : cases) {
    testing::StatementLog log;
    capture_stdout(c.action);
    // BEGIN IMMEDIATE, the write and COMMIT make three at the least. BEGIN IMMEDIATE takes
    // SQLite's write lock at once, so no other connection can write between a lookup in the
    // transaction and the change that depends on it.
    ASSERT_GE(log.statements().size(), 3u) << c.expanded;
    const auto& last = log.statements();
    // One transaction, which insert_node opens before it looks for the key.
    EXPECT_EQ(std::count_if(last.begin(), last.end(),
                            [](const auto& s) { return s.text == "BEGIN IMMEDIATE"; }),
              1)
        << c.expanded;
    // The texts are compared to the character, including the space after "id = 1" in the updates.
    // The ports appear in quotes because they are bound as text even when given as integers.
    EXPECT_EQ(last[last.size() - 2].expanded, c.expanded);
    EXPECT_EQ(last[last.size() - 1].text, "COMMIT") << c.expanded;
  }
  testing::StatementLog log;
  database_query::is_nodes_our_address_correct(1, "1.1.1.1", 9);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "SELECT id FROM node WHERE id = ? AND our_ip = ? AND our_port = ?"}));
}

TEST_F(NodeRegistryTest, RegistryOfAHundredThousandNodes) {
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
      "INSERT INTO node (ip, port, pubkey, last_connection_unixtime) "
      "SELECT '10.' || (i / 65536) || '.' || (i / 256 % 256) || '.' || (i % 256), i % 60000, "
      "'key-' || i, i % 2 FROM n");
  EXPECT_EQ(database_query::get_nodeid_from_rsapubkey("key-99999"), 99999);
  EXPECT_EQ(database_query::get_node_data(100000),
            (NodeData{"10.1.134.160", "40000", "key-100000"}));
  const auto drawn = get_random_node_id(true, "key-1");
  ASSERT_TRUE(drawn.has_value());
  // Half of the rows qualify, so an odd id shows that the condition held, and id 1 is ruled out by
  // its excluded key.
  EXPECT_EQ(*drawn % 2, 1);
  EXPECT_NE(*drawn, 1);
  capture_stdout([] { database_query::insert_node("11.0.0.1", 1, "key-100001"); });
  EXPECT_EQ(database_query::get_nodeid("", 0, "key-100001"), 100001);
}

}  // namespace
}  // namespace trelmovane
