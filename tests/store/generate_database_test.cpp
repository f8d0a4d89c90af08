/*
 * Runs generate_database and then looks at what it left behind: the text it printed, the tables
 * and rows read back through SQL, and whether a database exists at all. The two lists of expected
 * settings serve both the creation test and the test that resets changed settings. Tests that need
 * a database call create_database() first; the others rely on there being none when they begin.
 * Refusals by the schema are expected as DatabaseError, while creating a database twice is
 * expected to end the process.
 */
#include "trelmovane/store/generate_database.hpp"

#include <gtest/gtest.h>

#include <array>

#include "support/node_folder.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/store/database_connection.hpp"

namespace trelmovane {
namespace {

using database_connection::query_all;
using database_connection::query_one;
using testing::capture_stdout;
using testing::NodeFolderTest;

// Wrapping the name in std::string makes the first column compare as text, the way the query
// returns it. The two columns match those selected by settings().
Row setting(const char* name, Value value) { return {std::string(name), std::move(value)}; }

// The order matters as well as the content, because settings() returns the rows in rowid order and
// the lists are compared whole.
const std::vector<Row> kDefaultStrings = {setting("ip", std::string("127.0.0.1")),
                                          setting("unsecure_nick_name", std::string("Alice")),
                                          setting("swicharoo_policy", std::string("GRANT_ALL")),
                                          setting("exclude_ip_list", std::string("nothing"))};
// Each number is spelled as std::int64_t so that it equals an integer read from the database; a
// setting stored as the text "46000" would not match.
const std::vector<Row> kDefaultIntegers = {
    setting("port", std::int64_t{46000}),
    setting("listen_read_bytes", std::int64_t{10000}),
    setting("max_simultaneous_connections", std::int64_t{5}),
    setting("listen_timeout_seconds", std::int64_t{5}),
    setting("server_send_package_size", std::int64_t{32768}),
    setting("max_storage_space_other_mb", std::int64_t{16384}),
    setting("swicharoo_minsize_accept_all", std::int64_t{65536}),
    setting("swicharoo_file_maxsize_kb", std::int64_t{65536}),
    setting("scheduler_wait_msec", std::int64_t{1000})};

// A table name cannot be bound as an SQL parameter, so it is joined into the statement. Pass a
// fixed table name here, as the callers do.
std::vector<Row> settings(const char* table) {
  return query_all(std::string("SELECT name, value FROM ") + table + " ORDER BY rowid");
}

TEST_F(NodeFolderTest, CreationMakesTheTablesAndTheDefaultSettings) {
  const std::string out = capture_stdout([] { generate_database::create_software_database(); });
  EXPECT_EQ(out,
            "Creating database:\nCreating tables:\nDatabase created.\n"
            "Default configuration values inserted, edit with -s.\n");
  // SQLite adds sqlite_sequence itself once a table uses AUTOINCREMENT, so it is left out.
  // Ordering by rowid makes the order of creation part of the check.
  EXPECT_EQ(
      query_all(
          "SELECT name FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence' ORDER BY rowid"),
      (std::vector<Row>{{std::string("node")},
                        {std::string("data_owned")},
                        {std::string("data_shared")},
                        {std::string("finger")},
                        {std::string("address")},
                        {std::string("folder")},
                        {std::string("rsa")},
                        {std::string("configuration_string")},
                        {std::string("configuration_int")}}));
  EXPECT_EQ(settings("configuration_string"), kDefaultStrings);
  EXPECT_EQ(settings("configuration_int"), kDefaultIntegers);
  for (const char* table :
       {"node", "data_owned", "data_shared", "finger", "address", "folder", "rsa"}) {
    EXPECT_EQ(query_one(std::string("SELECT COUNT(*) FROM ") + table), Value{std::int64_t{0}})
        << table;
  }
}

TEST_F(NodeFolderTest, CreatingAnExistingDatabaseEndsWithStatusMinus1) {
  create_database();
  EXPECT_EXIT_PRINTING(generate_database::create_software_database(), -1,
                       "^The database already exists\\.\n$");
}

TEST_F(NodeFolderTest, ColumnDefaultsAndConstraints) {
  create_database();
  // Naming a single column leaves the others to their defaults. This row is also the first half of
  // the duplicate tried further down.
  sql("INSERT INTO data_owned (name) VALUES ('a')");
  sql("INSERT INTO node (ip) VALUES ('1.1.1.1')");
  // The kind of each default counts too: the translation file defaults to the text "0", the
  // address list time to the integer 0.
  EXPECT_EQ(
      query_all(
          "SELECT address_translation_file, data_version, wanted_fingers, address_list_epoc_time FROM data_owned"),
      (std::vector<Row>{{std::string("0"), std::int64_t{1}, std::int64_t{10}, std::int64_t{0}}}));
  EXPECT_EQ(
      query_all(
          "SELECT our_ip, our_port, connection_tries, connection_fails, last_connection_unixtime FROM node"),
      (std::vector<Row>{{std::string("unknown"), std::string("unknown"), std::int64_t{0},
                         std::int64_t{0}, std::int64_t{0}}}));
  EXPECT_THROW(database_connection::insert("INSERT INTO data_owned (name) VALUES ('a')"),
               DatabaseError);
  // In data_shared the name and the key are unique as a pair: 'a' with k2 is accepted beside 'a'
  // with k1, and only the repeated pair is refused.
  database_connection::insert("INSERT INTO data_shared (name, pubkey) VALUES ('a', 'k1')");
  database_connection::insert("INSERT INTO data_shared (name, pubkey) VALUES ('a', 'k2')");
  EXPECT_THROW(
      database_connection::insert("INSERT INTO data_shared (name, pubkey) VALUES ('a', 'k1')"),
      DatabaseError);
  // Keys are never reused, even after the newest row was deleted.
  sql("INSERT INTO rsa (privkey) VALUES ('1'); INSERT INTO rsa (privkey) VALUES ('2'); DELETE FROM rsa WHERE id = 2");
  // With row 1 left, a plain rowid table would give out 2 again. The expected 3 shows that the
  // number of the deleted row stays used up.
  sql("INSERT INTO rsa (privkey) VALUES ('3')");
  EXPECT_EQ(query_one("SELECT MAX(id) FROM rsa"), Value{std::int64_t{3}});
}

TEST_F(NodeFolderTest, DefaultsReplaceEverySettingTogetherOrNotAtAll) {
  create_database();
  // The table accepts a second row under an existing name, so a reset that merely updated values
  // by name would leave this one behind and fail the comparison below.
  sql("INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', '^10\\.')");
  sql("UPDATE configuration_string SET value = '8.8.8.8' WHERE name = 'ip'");
  generate_database::set_database_default_values();
  EXPECT_EQ(settings("configuration_string"), kDefaultStrings);
  EXPECT_EQ(settings("configuration_int"), kDefaultIntegers);

  // The second statement fails: the first one's deletion must not last.
  sql("INSERT INTO configuration_string (name, value) VALUES ('extra', 'kept')");
  sql("DROP TABLE configuration_int");
  EXPECT_THROW(generate_database::set_database_default_values(), DatabaseError);
  // The four defaults plus 'extra' make 5. A count of 4 would mean that the string settings had
  // been rewritten although the integer settings could not be.
  EXPECT_EQ(query_one("SELECT COUNT(*) FROM configuration_string"), Value{std::int64_t{5}});
}

TEST_F(NodeFolderTest, DefaultsWithoutADatabaseOnlySaySo) {
  EXPECT_EQ(capture_stdout([] { generate_database::set_database_default_values(); }),
            "The database does not yet exists.\n");
  // Opening an SQLite file can create it, so the absence of a database is checked as well as the
  // message.
  EXPECT_FALSE(database_connection::database_exists());
}

TEST_F(NodeFolderTest, StartupCheckLooksAtTheFirstArgumentOnly) {
  using Arguments = std::vector<std::string_view>;
  // Here "--generate" stands at index 2, behind "x", and is ignored; index 1 is the one that
  // counts, since index 0 holds the command itself.
  EXPECT_EQ(capture_stdout([] {
              generate_database::run_startup_check(Arguments{"setup", "x", "--generate"});
            }),
            "");
  // A list with one element has no index 1, and the check must cope with that.
  EXPECT_EQ(capture_stdout([] { generate_database::run_startup_check(Arguments{"setup"}); }), "");
  EXPECT_FALSE(database_connection::database_exists());
  // rfind with position 0 can match only at the very start, so 0 means that the output begins with
  // this line.
  EXPECT_EQ(capture_stdout([] {
              generate_database::run_startup_check(Arguments{"setup", "--generate"});
            }).rfind("Creating database:\n", 0),
            0u);
  EXPECT_TRUE(database_connection::database_exists());
  // With the database in place the same arguments do nothing, whereas calling
  // create_software_database() directly would end the process.
  EXPECT_EQ(capture_stdout([] {
              generate_database::run_startup_check(Arguments{"setup", "--generate"});
            }),
            "");
}

}  // namespace
}  // namespace trelmovane
