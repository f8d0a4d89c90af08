/*
 * Runs the SQLite connection layer against real database files in a test folder. Tests on
 * NodeFolderTest start without a database and cover the existence check, the exit on a missing
 * file and the opening of paths; those on DatabaseConnectionTest start with the schema in place.
 * The later tests separate statements that leave their transaction open, as execute() does, from
 * update() and insert(), which commit. Many use an inner block to release a connection before the
 * result is read back, since that release is what rolls back uncommitted work.
 */
#include "trelmovane/store/database_connection.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/node_folder.hpp"
#include "support/statement_log.hpp"
#include "support/system.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/node_folder.hpp"

namespace trelmovane {
namespace {

using database_connection::execute;
using database_connection::query_all;
using database_connection::query_one;
using database_connection::update;
using testing::NodeFolderTest;

// Tests about a missing database stay on NodeFolderTest, because this set-up has already created
// one before the test body starts.
class DatabaseConnectionTest : public NodeFolderTest {
 protected:
  void SetUp() override {
    // GoogleTest calls only the most derived SetUp(), so the base version has to be called by
    // hand.
    NodeFolderTest::SetUp();
    create_database();
  }
  // The table name is joined into the text because SQL parameters can stand for values but not for
  // identifiers. std::get throws if the answer is not an integer.
  std::int64_t count(const std::string& table) {
    return std::get<std::int64_t>(query_one("SELECT COUNT(*) FROM " + table));
  }
};

TEST_F(NodeFolderTest, DatabaseExistsOnlyForARegularFileOrALinkToOne) {
  EXPECT_FALSE(database_connection::database_exists());
  // A folder of the right name makes a plain test for existence say yes, so this step shows that
  // the file type counts.
  std::filesystem::create_directory("trelmovane.db");
  EXPECT_FALSE(database_connection::database_exists());
  std::filesystem::remove("trelmovane.db");
  // One byte is no valid SQLite file, yet the answer below is true: the type of the link's target
  // is examined, not its content. The temporary stream closes the file at the end of the
  // statement.
  std::ofstream("real.db").put('x');
  TRELMOVANE_LINK_OR_SKIP("real.db", "trelmovane.db");
  EXPECT_TRUE(database_connection::database_exists());
}

TEST_F(NodeFolderTest, MissingDatabaseEndsTheProcessWithStatusMinus2) {
  const char* message = "^The database does not exist\\. Try using generate_database\n$";
  EXPECT_EXIT_PRINTING(database_connection::get_connection(), -2, message);
  // The free functions end the process in the same way as get_connection(), even for a statement
  // that reads no table.
  EXPECT_EXIT_PRINTING(query_all("SELECT 1"), -2, message);
  EXPECT_EXIT_PRINTING(update("SELECT 1"), -2, message);
  // SQLite can create a file on opening it. A file left behind by the refused calls would let the
  // next check pass on an empty database.
  EXPECT_FALSE(database_connection::database_exists());
  // A folder standing at the database's path is no database either.
  std::filesystem::create_directory("trelmovane.db");
  EXPECT_EXIT_PRINTING(query_all("SELECT 1"), -2, message);
}

TEST_F(NodeFolderTest, ConnectionWithoutCheckCreatesTheFile) {
  // Passing false skips the existence check, which is how a new database file comes into being.
  EXPECT_TRUE(database_connection::get_connection(false).has_value());
  EXPECT_TRUE(database_connection::database_exists());
}

TEST_F(NodeFolderTest, ConnectionToAnOwnPathIsRelativeToTheProgramDirectory) {
  std::filesystem::create_directory("trans");
  // The check is left on although neither this file nor trelmovane.db exists, so a path of its own
  // is created instead of ending the process. The folder trans must exist first, because SQLite
  // creates files but not folders.
  ASSERT_TRUE(database_connection::get_connection(true, "trans/a_tr.atf").has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(folder() / "trans/a_tr.atf"));
}

TEST_F(NodeFolderTest, ConnectionThatCannotOpenPrintsTheErrorAndGivesNone) {
  std::optional<database_connection::Connection> connection;
  const std::string out = testing::capture_stdout(
      [&] { connection = database_connection::get_connection(true, "missing/folder/x.db"); });
  // Unlike a missing main database, a failed open lets the process go on; callers of
  // get_connection() have to test the optional before using it.
  EXPECT_FALSE(connection.has_value());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out.rfind("DatabaseError: ", 0), 0u) << out;
}

// The writers' lock file goes beside the database whatever the folder's name,
// also one that is not ASCII (on Windows a UTF-8 name must reach the system as
// such, not through the code page).
TEST_F(NodeFolderTest, WritersQueueBesideTheDatabaseInAFolderOfAnyName) {
  const std::filesystem::path node = folder() / std::filesystem::path(u8"n\u0153ud-\u00df");
  std::filesystem::create_directory(node);
  node_folder::set_program_directory(node);
  // The unnamed connection is released at once but leaves the file behind, without which the
  // update() calls below would end the process.
  ASSERT_TRUE(database_connection::get_connection(false));
  update("CREATE TABLE t (x INTEGER)");
  update("INSERT INTO t VALUES (1)");
  EXPECT_TRUE(std::filesystem::is_regular_file(node / "trelmovane.db-lock"));
  EXPECT_EQ(std::get<std::int64_t>(query_one("SELECT COUNT(*) FROM t")), 1);
}

TEST_F(DatabaseConnectionTest, ExecuteNeverCommitsAWrite) {
  {
    // The result keeps the uncommitted insert's connection alive, so the block must close before
    // count() can show the rollback.
    auto rows = execute("INSERT INTO folder (pubkey) VALUES (?)", {std::string("k")});
    EXPECT_FALSE(rows.fetch_one().has_value());
  }
  EXPECT_EQ(count("folder"), 0);
}

// Whether a statement writes is SQLite's answer, not its first word: each of
// these takes the writers' turn and its write lock (BEGIN IMMEDIATE) before it
// runs, is rolled back when its connection is released without commit(), and
// lasts once committed.
TEST_F(DatabaseConnectionTest, AWriteOpensItsTransactionWhateverComesBeforeIt) {
  // The text is sent with its placeholder; expanded is the same statement with the bound 'b'
  // written in.
  struct Case {
    const char* text;
    const char* expanded;
  };
  static const Case kCases[] = {
      {"WITH k(v) AS (SELECT ?) UPDATE folder SET pubkey = (SELECT v FROM k)",
       "WITH k(v) AS (SELECT 'b') UPDATE folder SET pubkey = (SELECT v FROM k)"},
      {"/* c */ UPDATE folder SET pubkey = ?", "/* c */ UPDATE folder SET pubkey = 'b'"},
      {"-- c\nUPDATE folder SET pubkey = ?", "-- c\nUPDATE folder SET pubkey = 'b'"},
      {"  update folder set pubkey = ?", "  update folder set pubkey = 'b'"},
  };
  update("INSERT INTO folder (pubkey) VALUES ('a')");
  auto pubkey = [] { return query_one("SELECT pubkey FROM folder"); };
  for (const Case& c : kCases) {
    {
      testing::StatementLog log;
      auto connection = database_connection::get_connection();
      connection->execute(c.text, {std::string("b")});
      const std::vector<std::string> texts = log.texts();
      // This guards the access to the second to last entry below. Looking at the last two entries
      // alone leaves room for earlier statements.
      ASSERT_GE(texts.size(), 2u) << c.text;
      EXPECT_EQ(texts.end()[-2], "BEGIN IMMEDIATE") << c.text;
      EXPECT_EQ(texts.back(), c.text);
    }
    EXPECT_EQ(pubkey(), Value{std::string("a")}) << c.text;
    testing::expect_committed_write([&] { update(c.text, {std::string("b")}); }, c.expanded);
    EXPECT_EQ(pubkey(), Value{std::string("b")}) << c.text;
    // Going back to 'a' lets the next case tell a rollback, which leaves 'a', from a commit, which
    // gives 'b'.
    update("UPDATE folder SET pubkey = 'a'");
  }
}

// Schema statements and reads open no transaction: a table made through a
// connection released without commit() stays.
TEST_F(DatabaseConnectionTest, SchemaStatementsAndReadsRunOnTheirOwn) {
  {
    testing::StatementLog log;
    auto connection = database_connection::get_connection();
    connection->execute("/* c */ CREATE TABLE extra (x INTEGER)");
    connection->execute("-- c\nSELECT COUNT(*) FROM extra");
    // Comparing the whole list proves that no BEGIN was sent, before or between the two
    // statements.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"/* c */ CREATE TABLE extra (x INTEGER)",
                                                     "-- c\nSELECT COUNT(*) FROM extra"}));
  }
  EXPECT_EQ(count("extra"), 0);
}

TEST_F(DatabaseConnectionTest, UpdateAndInsertCommit) {
  database_connection::insert("INSERT INTO folder (pubkey) VALUES (?)", {std::string("k")});
  update("UPDATE folder SET pubkey = ? WHERE folderid = ?", {std::string("j"), std::int64_t{1}});
  EXPECT_EQ(query_all("SELECT folderid, pubkey FROM folder"),
            (std::vector<Row>{{std::int64_t{1}, std::string("j")}}));
}

TEST_F(DatabaseConnectionTest, ExecuteReadsRowsOneByOneOrAll) {
  for (const char* key : {"a", "b", "c"}) {
    database_connection::insert("INSERT INTO folder (pubkey) VALUES (?)", {std::string(key)});
  }
  auto rows = execute("SELECT pubkey FROM folder ORDER BY folderid");
  EXPECT_EQ(rows.fetch_one(), (Row{std::string("a")}));
  // fetch_all() continues where fetch_one() stopped: 'a' has been taken, so 'b' and 'c' remain. An
  // exhausted result keeps giving none.
  EXPECT_EQ(rows.fetch_all(), (std::vector<Row>{{std::string("b")}, {std::string("c")}}));
  EXPECT_FALSE(rows.fetch_one().has_value());
}

TEST_F(DatabaseConnectionTest, QueryOneGivesASingleValueOrNone) {
  sql("INSERT INTO node (ip, port, pubkey) VALUES ('1.2.3.4', '5', NULL)");
  struct Case {
    const char* query;
    Value expected;
  };
  // Several columns, NULL and no row all come out as std::monostate, so a caller cannot tell them
  // apart. The insert does not set connection_tries; its 0 is the column's default.
  const Case cases[] = {
      {"SELECT ip FROM node", std::string("1.2.3.4")},
      {"SELECT connection_tries FROM node", std::int64_t{0}},
      {"SELECT ip, port FROM node", std::monostate{}},          // several columns
      {"SELECT pubkey FROM node", std::monostate{}},            // NULL
      {"SELECT ip FROM node WHERE id = 99", std::monostate{}},  // no row
      {"SELECT 1.5", 1.5},
      {"SELECT x'00ff'", Bytes{0x00, 0xff}},
  };
  for (const Case& c : cases) EXPECT_EQ(query_one(c.query), c.expected) << c.query;
}

TEST_F(DatabaseConnectionTest, ValuesBindByTypeAndNoneBindsNull) {
  // The empty Bytes must arrive as a blob of length zero. SQLite binds NULL when given a null data
  // pointer, which an empty vector may have, so this case is easily lost.
  update(
      "INSERT INTO address (pubkey, ip, port, dataid, digest, encrypted_address) VALUES (?, ?, ?, ?, ?, ?)",
      {std::monostate{}, std::string("1.2.3.4"), std::string("80"), std::int64_t{7}, Bytes{},
       Bytes{1, 2}});
  EXPECT_EQ(
      query_all(
          "SELECT typeof(pubkey), typeof(dataid), typeof(digest), length(encrypted_address) FROM address"),
      (std::vector<Row>{
          {std::string("null"), std::string("integer"), std::string("blob"), std::int64_t{2}}}));
}

TEST_F(DatabaseConnectionTest, StatementErrorsReachTheCallerAndLeaveNoChange) {
  EXPECT_THROW(query_all("SELECT nothing FROM nowhere"), DatabaseError);
  EXPECT_THROW(query_all("SELECT ?", {}), DatabaseError);                 // too few values
  EXPECT_THROW(query_all("SELECT 1", {std::int64_t{1}}), DatabaseError);  // too many
  // SQLite compiles one statement at a time and leaves the rest of the text over; the leftover has
  // to raise an error instead of being dropped silently.
  EXPECT_THROW(update("DELETE FROM folder; DELETE FROM rsa"), DatabaseError);
  update("INSERT INTO data_owned (name) VALUES ('x')");
  try {
    update("INSERT INTO data_owned (name) VALUES ('x')");
    FAIL() << "a duplicate name must be refused";
  } catch (const DatabaseError& error) {
    // Extended SQLite codes keep the primary code in their low eight bits: a unique violation is
    // 2067, and 2067 & 0xff is 19.
    EXPECT_EQ(error.code() & 0xff, 19);  // SQLITE_CONSTRAINT
    EXPECT_NE(std::string(error.what()).find("trelmovane.db"), std::string::npos);
  }
  EXPECT_EQ(count("data_owned"), 1);
}

TEST_F(DatabaseConnectionTest, AConnectionReleasedWithoutCommitRollsBack) {
  {
    auto connection = database_connection::get_connection();
    // Both inserts share one transaction on this connection, so its release undoes the two
    // together.
    connection->execute("INSERT INTO folder (pubkey) VALUES ('a')");
    connection->execute("INSERT INTO folder (pubkey) VALUES ('b')");
  }
  EXPECT_EQ(count("folder"), 0);
  {
    auto connection = database_connection::get_connection();
    connection->execute("INSERT INTO folder (pubkey) VALUES ('a')");
    connection->commit();
  }
  EXPECT_EQ(count("folder"), 1);
}

// Several processes write at once: every write waits for the lock instead of
// failing with "database is locked", and no increment is lost.
TEST_F(DatabaseConnectionTest, ConcurrentProcessesWaitForEachOther) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: the writers are children made by fork";
#else
  update("INSERT INTO configuration_int (name, value) VALUES ('counter', 0)");
  constexpr int kProcesses = 4;
  constexpr int kIncrements = 100;
  const std::vector<testing::ChildResult> results = testing::run_children(kProcesses, [](int) {
    for (int i = 0; i < kIncrements; ++i) {
      // The addition happens inside one SQL statement, under the write lock. Reading the value
      // first and writing back the sum would let two processes store the same number.
      update("UPDATE configuration_int SET value = value + 1 WHERE name = 'counter'");
      (void)query_one("SELECT value FROM configuration_int WHERE name = 'counter'");
    }
    return std::string();
  });
  for (const testing::ChildResult& result : results)
    EXPECT_EQ(result.end, testing::ChildEnd::kReturned) << result.report;
  // Four processes with 100 increments each must give exactly 400; a lower value means that one
  // write overwrote another.
  EXPECT_EQ(query_one("SELECT value FROM configuration_int WHERE name = 'counter'"),
            Value{std::int64_t{kProcesses * kIncrements}});
#endif
}

}  // namespace
}  // namespace trelmovane
