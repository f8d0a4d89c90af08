// The page size of node databases: new ones get 8 KiB pages, and a database
// of 4 KiB pages moves to 8 KiB in place, with every row kept, never beside a
// reader, and intact when the move is stopped.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "support/node_folder.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/store/generate_database.hpp"

#ifndef _WIN32
#include "support/child.hpp"
#endif

namespace trelmovane {
namespace {

using testing::capture_stdout;

// Every row of every table, in key order, and the indexes.
constexpr const char* kEverything =
    "SELECT * FROM node ORDER BY id; SELECT * FROM data_owned ORDER BY id;"
    "SELECT * FROM finger ORDER BY id; SELECT * FROM configuration_string ORDER BY rowid;"
    "SELECT * FROM configuration_int ORDER BY rowid; SELECT * FROM sqlite_sequence ORDER BY name;"
    "SELECT name, sql FROM sqlite_master ORDER BY name";

class RepackTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
    // As a node made before: pages of 4 KiB, and nodes with keys of an
    // RSA-4096 key's length.
    sql("PRAGMA page_size = 4096; VACUUM;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO node (ip, port, pubkey, last_connection_unixtime) "
        "SELECT '10.0.' || (i / 256) || '.' || (i % 256), i, lower(hex(randomblob(550))), "
        "CASE i % 3 WHEN 0 THEN '2026-01-01 00:00:00' ELSE 0 END FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO data_owned (name, key) SELECT 'item' || i, 'k' || i FROM n;"
        "INSERT INTO finger (nodeid, dataid) SELECT id, id FROM data_owned");
    ASSERT_EQ(page_size(), "4096\n");
    before_ = sql(kEverything);
    bytes_before_ = bytes();
  }

  std::string page_size() { return sql("PRAGMA page_size"); }
  std::int64_t bytes() {
    return std::stoll(
        sql("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size"));
  }

  void expect_intact() {
    EXPECT_EQ(sql("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(sql(kEverything), before_);
  }

  std::string before_;
  std::int64_t bytes_before_ = 0;
};

TEST_F(RepackTest, NewDatabasesHavePagesOf8KiB) {
  std::filesystem::remove(folder() / "trelmovane.db");
  create_database();
  EXPECT_EQ(page_size(), "8192\n");
}

TEST_F(RepackTest, RepackMovesTo8KiBPagesAndKeepsEveryRow) {
  const std::string out = capture_stdout([] { generate_database::repack_database(); });
  EXPECT_EQ(page_size(), "8192\n");
  expect_intact();
  EXPECT_NE(out.find("Repacking the database: "), std::string::npos) << out;
  EXPECT_NE(out.find("pages of 4096 bytes into pages of 8192 bytes."), std::string::npos) << out;
  EXPECT_NE(out.find("The database is repacked: "), std::string::npos) << out;
  // The keys now fit in their index cells, without an overflow page each:
  // the file takes less than half the room.
  EXPECT_LT(bytes() * 2, bytes_before_);

  EXPECT_EQ(capture_stdout([] { generate_database::repack_database(); }),
            "The database has pages of 8192 bytes already: nothing to do.\n");
  expect_intact();
}

TEST_F(RepackTest, RepackIsRefusedWhileAnotherConnectionReads) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((folder() / "trelmovane.db").string().c_str(), &raw), SQLITE_OK);
  const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> reader(raw, &sqlite3_close);
  // A read transaction that stays open, as a node's listing in progress.
  ASSERT_EQ(
      sqlite3_exec(reader.get(), "BEGIN; SELECT COUNT(*) FROM node", nullptr, nullptr, nullptr),
      SQLITE_OK);
  try {
    capture_stdout([] { generate_database::repack_database(); });
    ADD_FAILURE() << "the repack went on beside a reader";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.code() & 0xff, SQLITE_BUSY);
    EXPECT_NE(std::string(error.what()).find("stop the node"), std::string::npos) << error.what();
  }
  ASSERT_EQ(sqlite3_exec(reader.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(page_size(), "4096\n");
  expect_intact();
}

#ifndef _WIN32
TEST_F(RepackTest, RepackStoppedAnywhereLeavesTheOldDatabase) {
  // Killed after various times: before, during or after the work. Whenever
  // it stops, the next open finds every row, at one page size or the other.
  for (const int milliseconds : {0, 5, 20, 50, 100, 200}) {
    SCOPED_TRACE(milliseconds);
    testing::Child repack(
        [] {
          generate_database::repack_database();
          return std::string("repacked");
        },
        {.drop_output = true});
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    repack.kill();
    const std::string size = page_size();
    EXPECT_TRUE(size == "4096\n" || size == "8192\n") << size;
    expect_intact();
    if (size == "8192\n") sql("PRAGMA page_size = 4096; VACUUM");
  }
}
#endif

}  // namespace
}  // namespace trelmovane
