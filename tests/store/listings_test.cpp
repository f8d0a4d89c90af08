// The status listings, checked line by line with their tabs and spaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/platform.hpp"
#include "support/node_folder.hpp"
#include "support/statement_log.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane {
namespace {

namespace fs = std::filesystem;
using testing::capture_stdout;

const std::string kOwnedHeader =
    "<fingers> <Name>    <version>   <Original file/folder name>   <size> \n";
const std::string kFingerHeader =
    "name id  nodeid  version   tries/fails [%]   <last successful finger connection>\n";

class ListingsTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }
  // `values` are the SQL literals of (name, originalfilename, data_version,
  // wanted_fingers).
  void add_owned(const std::string& values) {
    sql("INSERT INTO data_owned (name, originalfilename, data_version, wanted_fingers, key) "
        "VALUES (" +
        values + ", 'k')");
  }
  // `values` are the SQL literals of (dataid, nodeid, data_version, tries,
  // fails, last_connection_unixtime).
  void add_finger(const std::string& values) {
    sql("INSERT INTO finger (dataid, nodeid, data_version, connection_tries, connection_fails, "
        "last_connection_unixtime) VALUES (" +
        values + ")");
  }
  void add_node(const std::string& ip, const std::string& port, const std::string& tries,
                const std::string& fails) {
    sql("INSERT INTO node (ip, port, pubkey, connection_tries, connection_fails) VALUES (" + ip +
        ", " + port + ", 'key" + std::to_string(++nodes_) + "', " + tries + ", " + fails + ")");
  }
  static void write_bytes(const fs::path& path, std::size_t count) {
    fs::create_directories(path.parent_path());
    platform::write_file(path, std::string(count, 'x'));
  }

 private:
  int nodes_ = 0;
};

TEST_F(ListingsTest, EmptyNodeShowsZeroCountsAndHeadersOnly) {
  EXPECT_EQ(capture_stdout([] { database_query::flush_owned_data(); }),
            "Owned data: 0\n" + kOwnedHeader);
  EXPECT_EQ(capture_stdout([] { database_query::flush_shared_data(); }),
            "Number of shared data: 0   Total size: 0 Bytes\n");
  EXPECT_EQ(capture_stdout([] { database_query::flush_known_nodes(); }),
            "Good nodes: 0  (If any, they will be listed below)\n"
            "New or bad nodes: 0  (We have tried but never achieved a connection to these nodes)\n"
            "Never connected to nodes: 0  (Debug nodes, not yet checked out nodes...)\n"
            "\n"
            "Good nodes:\n");
  EXPECT_EQ(capture_stdout([] { database_query::flush_fingers("report"); }),
            "Unknown data: report\n");
  EXPECT_FALSE(fs::exists("data"));
}

TEST_F(ListingsTest, OwnedItemsShowFingersAtTheHighestVersionWantedCountAndFileSize) {
  add_owned("'report', 'report.pdf', 2, 10");
  add_owned("'lonely', 'notes', 1, 4");
  add_owned("'holiday', 'photos/2024', 3, 10");
  // report: three fingers at version 2 count, the one at version 1 does not.
  for (const char* version : {"2", "1", "2", "2"}) {
    add_finger(std::string("1, 1, ") + version + ", 0, 0, 0");
  }
  add_finger("3, 1, 1, 0, 0, 0");
  write_bytes("data/local/report.aes", 1536);
  write_bytes("data/local/holiday.aes", 1234567);
  // lonely has no file: the size lookup warns just before its line.
  EXPECT_EQ(capture_stdout([] { database_query::flush_owned_data(); }),
            "Owned data: 3\n" + kOwnedHeader +
                "3/10 \t  [report]  \t2 \t report.pdf  \t 1.5 KiloBytes\n"
                "#Warning: database contains missing file: data/local/lonely.aes\n"
                "0/4 \t  [lonely]  \t1 \t notes  \t 0 Bytes\n"
                "1/10 \t  [holiday]  \t3 \t photos/2024  \t 1.18 MegaBytes\n");

  // Each file is found by the name the listing has read, without a lookup per item.
  testing::StatementLog log;
  capture_stdout([] { database_query::flush_owned_data(); });
  for (const std::string& text : log.texts()) {
    EXPECT_EQ(text.find("SELECT name, originalfilename FROM data_owned"), std::string::npos);
  }
}

TEST_F(ListingsTest, MoreOwnedItemsThanTheListingHoldsComeOnceEachInOrderLookedUpOnce) {
  // Many batches, each read on its own: every item comes once, in order.
  constexpr int kItems = 1234;
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kItems) +
      ") INSERT INTO data_owned (name, originalfilename, data_version, wanted_fingers, key) "
      "SELECT 'item' || i, 'original' || i, 1, 10, 'k' FROM n;"
      "INSERT INTO finger (dataid, nodeid, data_version) SELECT id, 1, 1 FROM data_owned "
      "WHERE id % 3 > 0;"
      "INSERT INTO finger (dataid, nodeid, data_version) SELECT id, 2, 1 FROM data_owned "
      "WHERE id % 3 > 1");
  write_bytes("data/local/item1.aes", 0);
  std::string expected = "Owned data: " + std::to_string(kItems) + "\n" + kOwnedHeader;
  for (int i = 1; i <= kItems; ++i) {
    const std::string name = "item" + std::to_string(i);
    if (i > 1)
      expected += "#Warning: database contains missing file: data/local/" + name + ".aes\n";
    expected += std::to_string(i % 3) + "/10 \t  [" + name + "]  \t1 \t original" +
                std::to_string(i) + "  \t 0 Bytes\n";
  }
  testing::StatementLog log;
  EXPECT_EQ(capture_stdout([] { database_query::flush_owned_data(); }), expected);
  const std::vector<std::string> texts = log.texts();
  EXPECT_EQ(
      std::count(texts.begin(), texts.end(), "SELECT wanted_fingers FROM data_owned WHERE id = ?"),
      kItems);
}

// Both listings of the owned items size the files within one opening of
// data/local; while it is missing, a folder made meanwhile is still seen.
TEST_F(ListingsTest, OwnedFilesOfAFolderMadeWhileTheListingsRunAreSized) {
  constexpr int kItems = 600;  // more items than one read of a listing takes
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kItems) +
      ") INSERT INTO data_owned (name, originalfilename, data_version, wanted_fingers, key) "
      "SELECT 'item' || i, 'original' || i, 1, 10, 'k' FROM n");
  database_query::OwnedData owned = database_query::read_owned_data();
  database_query::ReplicaHealth health = database_query::read_replica_health();
  for (int i = 1; i <= kItems; ++i) {
    write_bytes("data/local/item" + std::to_string(i) + ".aes", 7);
  }
  const auto sizes = [](auto& items) {
    std::vector<std::optional<std::int64_t>> found;
    for (const auto& item : items) found.push_back(item.file_size);
    return found;
  };
  for (const std::vector<std::optional<std::int64_t>>& found :
       {sizes(owned.items), sizes(health.items)}) {
    ASSERT_EQ(found.size(), std::size_t{kItems});
    EXPECT_EQ(found.front(), std::nullopt) << "read before the folder was made";
    EXPECT_EQ(found.back(), 7);
  }
  // With the folder there from the start.
  for (const auto& item : database_query::read_replica_health().items) {
    EXPECT_EQ(item.file_size, 7);
  }
}

TEST_F(ListingsTest, SharedSummaryCountsRowsAndMeasuresSharedStorageOnly) {
  for (const char* name : {"a", "b", "c", "d"}) {
    sql(std::string("INSERT INTO data_shared (name, pubkey) VALUES ('") + name + "', 'k')");
  }
  write_bytes("data/7/abc", 1024 * 1024);
  write_bytes("data/8/deep/x", 512 * 1024);
  write_bytes("data/local/mine.aes", 4096);  // owned storage is not counted
  EXPECT_EQ(capture_stdout([] { database_query::flush_shared_data(); }),
            "Number of shared data: 4   Total size: 1.5 MegaBytes\n");
}

TEST_F(ListingsTest, NodesAreGroupedAndGoodOnesListedWithTheirRateCutToHundredths) {
  struct Case {
    const char* tries;
    const char* fails;
    const char* rate;  // nullptr: the node is not a good node
  };
  // The good nodes are listed in the order of their keys, whatever their
  // counters: 8 tries come before 3.
  const Case cases[] = {
      {"1", "0", "100.0"},
      {"2", "1", "50.0"},
      {"3", "2", "33.33"},
      {"8", "7", "12.5"},
      {"3", "1", "66.66"},    // cut, not rounded to 66.67
      {"1000", "1", "99.9"},  // 99.900
      {"100000", "1", "99.99"},
      {"9223372036854775807", "1", "99.99"},  // no overflow at the largest counter
      {"2", "2", nullptr},                    // tried and never answered
      {"5", "5", nullptr},
      {"0", "0", nullptr},  // never tried
  };
  std::string good;
  int good_count = 0;
  int port = 46000;
  for (const Case& c : cases) {
    const std::string address = "10.0.0.1:" + std::to_string(++port);
    add_node("'10.0.0.1'", "'" + std::to_string(port) + "'", c.tries, c.fails);
    if (c.rate == nullptr) continue;
    ++good_count;
    good += "Node: address=" + address + " tries/fails: " + c.tries + "/" + c.fails + " [" +
            c.rate + "% success]\n";
  }
  testing::StatementLog log;
  EXPECT_EQ(capture_stdout([] { database_query::flush_known_nodes(); }),
            "Good nodes: " + std::to_string(good_count) +
                "  (If any, they will be listed below)\n"
                "New or bad nodes: 2  (We have tried but never achieved a connection to these "
                "nodes)\n"
                "Never connected to nodes: 1  (Debug nodes, not yet checked out nodes...)\n"
                "\n"
                "Good nodes:\n" +
                good);
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{
                "SELECT COUNT (*) FROM node WHERE connection_tries = connection_fails AND "
                "connection_tries > 0",
                "SELECT COUNT (*) FROM node WHERE connection_tries = 0",
                "SELECT COUNT (*) FROM node WHERE connection_tries > connection_fails AND "
                "connection_tries > 0",
                "SELECT MAX(id) FROM node WHERE connection_tries > connection_fails AND "
                "connection_tries > 0",
                "SELECT id, ip, port, connection_tries, connection_fails FROM node WHERE "
                "connection_tries > connection_fails AND connection_tries > 0 AND id > ? AND id "
                "<= ? ORDER BY id LIMIT ?",
            }));
}

TEST_F(ListingsTest, FingersOfEveryVersionWithTheirPercentageAndLastSuccess) {
  add_owned("'report', 'report.pdf', 2, 10");
  add_owned("'bare', 'bare.txt', 1, 10");
  add_owned("'other', 'o', 1, 10");
  add_finger("3, 5, 1, 9, 9, 0");  // another item's finger
  add_finger("1, 12, 1, 3, 1, '2024-05-01 12:00:00'");
  add_finger("1, 13, 2, 0, 0, 0");
  add_finger("1, 14, 2, 3, 0, '2024-05-02 08:30:00'");
  add_finger("1, 15, 1, 4, 4, 0");
  add_finger("1, 16, 2, 7, 1, '2024-05-03 00:00:01'");  // 85.71 cut to 85
  EXPECT_EQ(capture_stdout([] { database_query::flush_fingers("report"); }),
            kFingerHeader +
                "report : 2 12 1 3/1 66% 2024-05-01 12:00:00\n"
                "report : 3 13 2 0/0 --- 0\n"
                "report : 4 14 2 3/0 100% 2024-05-02 08:30:00\n"
                "report : 5 15 1 4/4 0% 0\n"
                "report : 6 16 2 7/1 85% 2024-05-03 00:00:01\n");
  EXPECT_EQ(capture_stdout([] { database_query::flush_fingers("bare"); }), kFingerHeader);
  EXPECT_EQ(capture_stdout([] { database_query::flush_fingers("Report"); }),
            "Unknown data: Report\n");
}

TEST_F(ListingsTest, ColumnsWithoutValueReadNone) {
  add_owned("'report', NULL, NULL, NULL");
  add_finger("1, NULL, NULL, NULL, 0, NULL");
  add_finger("1, 4, 1, 2, NULL, 0");
  add_node("NULL", "NULL", "1", "0");
  write_bytes("data/local/report.aes", 10);
  EXPECT_EQ(
      capture_stdout([] { database_query::flush_owned_data(); }),
      "Owned data: 1\n" + kOwnedHeader + "1/none \t  [report]  \tnone \t none  \t 10 Bytes\n");
  EXPECT_EQ(capture_stdout([] { database_query::flush_fingers("report"); }),
            kFingerHeader +
                "report : 1 none none none/0 --- none\n"
                "report : 2 4 1 2/none --- 0\n");
  const std::string nodes = capture_stdout([] { database_query::flush_known_nodes(); });
  EXPECT_NE(nodes.find("\nNode: address=none:none tries/fails: 1/0 [100.0% success]\n"),
            std::string::npos)
      << nodes;
}

// Stored texts are escaped with backslashes doubled, so that an escaped
// control character cannot be told apart from the same four characters
// stored in a name; counters from which no share can be taken show "---".
// The status command's text form writes the same lines.
TEST_F(ListingsTest, StoredTextsAreEscapedAndOddCountersShowNoShare) {
  add_owned("'a' || char(27) || '[2J', 'x' || char(13) || char(7) || 'y\\z', 'two', 'ten'");
  add_owned("'b\\x1bc', 'C:\\data', 1, 1");
  add_finger("1, 1, 'v', 1, -5, char(27)");
  add_finger("1, 1, 1, 'x', 0, 0");
  add_finger("1, 1, 1, 3, 4, 0");
  add_finger("1, 1, 1, -3, 0, 0");
  add_node("char(27) || ']52;c;AAAA' || char(7)", "'1' || char(155) || '2'", "3", "-3");
  EXPECT_EQ(capture_stdout([] { database_query::flush_owned_data(); }),
            "Owned data: 2\n" + kOwnedHeader +
                "#Warning: database contains missing file: data/local/a\\x1b[2J.aes\n"
                "3/ten \t  [a\\x1b[2J]  \ttwo \t x\\x0d\\x07y\\\\z  \t 0 Bytes\n"
                "#Warning: database contains missing file: data/local/b\\\\x1bc.aes\n"
                "0/1 \t  [b\\\\x1bc]  \t1 \t C:\\\\data  \t 0 Bytes\n");
  EXPECT_NE(capture_stdout([] { database_query::flush_known_nodes(); })
                .find("Node: address=\\x1b]52;c;AAAA\\x07:1\\xc2\\x9b2 tries/fails: 3/-3 "
                      "[---% success]\n"),
            std::string::npos);
  EXPECT_EQ(capture_stdout([] { database_query::flush_fingers("a\x1b[2J"); }),
            kFingerHeader +
                "a\\x1b[2J : 1 1 v 1/-5 --- \\x1b\n"
                "a\\x1b[2J : 2 1 1 x/0 --- 0\n"
                "a\\x1b[2J : 3 1 1 3/4 --- 0\n"
                "a\\x1b[2J : 4 1 1 -3/0 --- 0\n");
  EXPECT_EQ(capture_stdout([] { database_query::flush_fingers("b\\x1bc"); }), kFingerHeader);
  EXPECT_EQ(capture_stdout([] { database_query::flush_fingers("\\\x1b"); }),
            "Unknown data: \\\\\\x1b\n");
}

TEST_F(ListingsTest, ListingsChangeNothing) {
  add_owned("'report', 'report.pdf', 1, 10");
  add_finger("1, 1, 1, 1, 0, 0");
  add_node("'10.0.0.1'", "'1'", "1", "0");
  const std::string before = platform::read_file("trelmovane.db");
  capture_stdout([] {
    database_query::flush_owned_data();
    database_query::flush_shared_data();
    database_query::flush_known_nodes();
    database_query::flush_fingers("report");
  });
  EXPECT_EQ(platform::read_file("trelmovane.db"), before);
  EXPECT_FALSE(fs::exists("data"));
}

// A name with a NUL names no file: the item is listed as one whose file is
// missing, and the listing goes on.
TEST_F(ListingsTest, AnItemWhoseNameHoldsANulIsListedWithoutItsFile) {
  add_owned("'a' || char(0) || 'b', 'text', 1, 10");
  add_owned("X'63006400', 'blob', 1, 10");
  add_owned("'report', 'report.pdf', 1, 10");
  write_bytes("data/local/a.aes", 10);
  write_bytes("data/local/c.aes", 10);
  write_bytes("data/local/report.aes", 10);
  EXPECT_EQ(capture_stdout([] { database_query::flush_owned_data(); }),
            "Owned data: 3\n" + kOwnedHeader +
                "#Warning: database contains missing file: data/local/a\\x00b.aes\n"
                "0/10 \t  [a\\x00b]  \t1 \t text  \t 0 Bytes\n"
                "#Warning: database contains missing file: data/local/c\\x00d\\x00.aes\n"
                "0/10 \t  [c\\x00d\\x00]  \t1 \t blob  \t 0 Bytes\n"
                "0/10 \t  [report]  \t1 \t report.pdf  \t 10 Bytes\n");

  database_query::ReplicaHealth health = database_query::read_replica_health();
  std::vector<std::optional<std::int64_t>> sizes;
  for (const database_query::ItemHealth& item : health.items) sizes.push_back(item.file_size);
  EXPECT_EQ(sizes, (std::vector<std::optional<std::int64_t>>{std::nullopt, std::nullopt, 10}));
}

// The loops that a host writes over a listing: each writes to the node at
// every record. A listing that held its read would make each write wait for
// the busy timeout and fail with "database is locked".
TEST_F(ListingsTest, WritesInsideALoopOverAListingSucceedAndEveryRecordComesOnce) {
  // Good nodes 1, 3 and 4; their port is their id.
  for (const char* tries : {"2", "0", "1", "5"}) {
    add_node("'10.0.0.1'", "''", tries, "0");
  }
  sql("UPDATE node SET port = id");
  std::vector<std::string> ports;
  for (const database_query::GoodNode& node : database_query::read_known_nodes().good_nodes) {
    ports.push_back(std::get<std::string>(node.port));
    database_query::update_node_quality(std::stoll(ports.back()), false);
  }
  EXPECT_EQ(ports, (std::vector<std::string>{"1", "3", "4"}));
  EXPECT_EQ(sql("SELECT connection_fails FROM node ORDER BY id"), "1\n0\n1\n1\n");

  add_owned("'report', 'report.pdf', 1, 10");
  for (int finger = 0; finger < 3; ++finger) add_finger("1, 1, 1, 0, 0, 0");
  std::optional<database_query::Listing<database_query::FingerRecord>> listing =
      database_query::read_fingers("report");
  ASSERT_TRUE(listing);
  std::vector<std::int64_t> fingers;
  for (const database_query::FingerRecord& finger : *listing) {
    fingers.push_back(std::get<std::int64_t>(finger.id));
    database_query::update_finger_quality(0, fingers.back(), true);
  }
  EXPECT_EQ(fingers, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(sql("SELECT connection_tries FROM finger ORDER BY id"), "1\n1\n1\n");

  sql("DELETE FROM data_owned;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
      "INSERT INTO data_owned (name, key) SELECT 'item' || i, 'k' FROM n");
  database_query::OwnedData owned = database_query::read_owned_data();
  EXPECT_EQ(owned.item_count, 1001);
  std::int64_t listed = 0;
  for (const database_query::OwnedItem& item : owned.items) {
    ++listed;
    database_query::set_owned_data_version(item.id, 7);
  }
  EXPECT_EQ(listed, 1001);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM data_owned WHERE data_version = 7"), "1001\n");
}

// What listings.hpp promises when rows are added and deleted while a listing
// is read and while it is kept, unread, after a break.
TEST_F(ListingsTest, RowsAddedOrDeletedWhileAListingIsKeptFollowItsContract) {
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO data_owned (name, key) SELECT 'item' || i, 'k' FROM n");
  database_query::OwnedData owned = database_query::read_owned_data();
  std::vector<std::int64_t> ids;
  for (const database_query::OwnedItem& item : owned.items) {
    ids.push_back(item.id);
    // A loop that adds an item for each item it reads still ends.
    sql("INSERT INTO data_owned (name, key) VALUES ('copy" + std::to_string(item.id) + "', 'k')");
    if (ids.size() == 300) break;
  }
  // Kept after the break: writers get in, and the rest of it reads what they
  // left, items deleted before their batch left out.
  database_query::delete_owned_data("item2");
  database_query::delete_owned_data("item599");
  std::optional<database_query::OwnedItem> item;
  while ((item = owned.items.next())) ids.push_back(item->id);
  EXPECT_EQ(owned.item_count, 600);
  std::vector<std::int64_t> expected;
  for (std::int64_t id = 1; id <= 600; ++id) {
    if (id != 599) expected.push_back(id);
  }
  EXPECT_EQ(ids, expected);
}

}  // namespace
}  // namespace trelmovane
