// Owned and shared data records and the storage folders of foreign keys.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "support/node_folder.hpp"
#include "support/statement_log.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane {
namespace {

using database_query::get_folder;
using database_query::LinkData;
using database_query::LinkNames;
using database_query::NameVersion;
using testing::capture_stdout;

// Gives each test a fresh database and a quick way to add owned items. Ids count up from 1 in the
// order of insertion, and the tests rely on this when they name items by number.
class DataRecordsTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }
  // Adds an owned item as the node's main program would; `key` is an SQL literal.
  void add_owned(const std::string& name, const std::string& key = "'k'",
                 const std::string& pubkey = "owner") {
    // The key goes into the statement without quotes, so a test can pass NULL or '' as well as a
    // quoted text. The other values are placed between quotes here and must not contain a single
    // quote themselves.
    sql("INSERT INTO data_owned (name, originalfilename, key, iv, pubkey) VALUES ('" + name +
        "', 'orig-" + name + "', " + key + ", 'iv-" + name + "', '" + pubkey + "')");
  }
  // A table name cannot be bound as a parameter in SQLite, so it is joined into the text.
  Value count(const char* table) {
    return database_connection::query_one(std::string("SELECT COUNT(*) FROM ") + table);
  }
};

TEST_F(DataRecordsTest, OwnedItemIsFoundByNameAndById) {
  add_owned("alpha");
  add_owned("beta", "''");
  sql("UPDATE data_owned SET wanted_fingers = 3 WHERE name = 'beta'");
  // Opened after the rows are in place, so the log holds the statements of the lookups and not
  // those of the setup.
  testing::StatementLog log;
  EXPECT_EQ(database_query::get_link_dataid_by_name("beta"), 2);
  EXPECT_EQ(database_query::get_link_data_by_dataid(1), (LinkNames{"alpha", "orig-alpha"}));
  EXPECT_EQ(database_query::get_wanted_fingers(1), 10);  // the column's default
  EXPECT_EQ(database_query::get_wanted_fingers(2), 3);
  EXPECT_EQ(database_query::get_link_data_by_name("alpha"),
            (LinkData{"alpha", "orig-alpha", "k", "iv-alpha"}));
  // No version was set, so this is the starting value, 1.
  EXPECT_EQ(database_query::get_owned_data_version(2), 1);
  EXPECT_EQ(database_query::get_originalfilename_from_data("beta", "owner"), "orig-beta");
  // A lookup sends a single SELECT and no transaction around it. The texts are compared exactly,
  // trailing spaces included, so reformatting a query breaks this test.
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{
                "SELECT id FROM data_owned WHERE name = ? ",
                "SELECT name, originalfilename FROM data_owned WHERE id = ? ",
                "SELECT wanted_fingers FROM data_owned WHERE id = ?",
                "SELECT wanted_fingers FROM data_owned WHERE id = ?",
                "SELECT name, originalfilename, key, iv FROM data_owned WHERE name = ? ",
                "SELECT data_version FROM data_owned WHERE id = ?",
                "SELECT originalfilename FROM data_owned WHERE name = ? AND pubkey = ?",
            }));
  // The expanded form has the bound values filled in and shows that the name and the key are bound
  // in the right order.
  EXPECT_EQ(log.statements().back().expanded,
            "SELECT originalfilename FROM data_owned WHERE name = 'beta' AND pubkey = 'owner'");
}

TEST_F(DataRecordsTest, UnknownItemsGiveEachLookupsOwnNotFoundResult) {
  add_owned("alpha");
  // The same name exists in both tables, so a lookup with the wrong key fails on the key and not
  // because the name is unknown.
  sql("INSERT INTO data_shared (name, pubkey) VALUES ('alpha', 'owner')");
  // Names match exactly: a capital letter or a trailing space makes a different name.
  EXPECT_EQ(database_query::get_link_dataid_by_name("Alpha"), std::nullopt);
  EXPECT_EQ(database_query::get_link_dataid_by_name("alpha "), std::nullopt);
  EXPECT_EQ(database_query::get_link_data_by_name("beta"), std::nullopt);
  // This lookup reports an unknown id as a pair of empty fields, not as an empty result. Callers
  // have to check the fields.
  EXPECT_EQ(database_query::get_link_data_by_dataid(2), (LinkNames{std::nullopt, std::nullopt}));
  EXPECT_EQ(database_query::get_wanted_fingers(2), std::nullopt);
  EXPECT_EQ(database_query::get_owned_data_version(2), std::nullopt);
  EXPECT_EQ(database_query::get_originalfilename_from_data("alpha", "other"), std::nullopt);
  // The two lookups of shared items answer 0 for unknown ones, where their owned counterparts give
  // no value.
  EXPECT_EQ(database_query::get_shared_data_id_by_name_and_rsapub("alpha", "other"), 0);
  EXPECT_EQ(database_query::get_shared_data_version(2), 0);
  EXPECT_EQ(database_query::get_link_data_by_name_and_rsapub("beta", "owner"), std::nullopt);
}

TEST_F(DataRecordsTest, RandomOwnedItemNeedsAKey) {
  // Neither item can be drawn. In SQL a comparison of NULL with '' is not true, so the one
  // condition key != '' rules out both NULL and the empty text.
  add_owned("no-key", "NULL");
  add_owned("empty-key", "''");
  testing::StatementLog log;
  EXPECT_EQ(database_query::get_random_local_data_id(), std::nullopt);
  // The index of the keyed items holds none: the draw ends there, and then its
  // read transaction.
  const std::vector<std::string> texts = log.texts();
  // An assertion and not an expectation, because reading the last two entries of a shorter vector
  // would be undefined behaviour.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.back(), "ROLLBACK");
  // INDEXED BY makes SQLite refuse the statement if it cannot use the named index, so the query
  // and the definition of the index must change together.
  EXPECT_EQ(texts.end()[-2],
            "SELECT id FROM data_owned INDEXED BY data_owned_keyed WHERE key != '' LIMIT ?");
  add_owned("keyed", "'secret'");
  std::set<std::int64_t> drawn;
  // Twenty draws over three items would very likely hit one without a key if the filter failed. An
  // empty result is recorded as 0 and would show up in the set as well.
  for (int i = 0; i < 20; ++i) drawn.insert(database_query::get_random_local_data_id().value_or(0));
  EXPECT_EQ(drawn, (std::set<std::int64_t>{3}));
}

TEST_F(DataRecordsTest, VersionsAreSetAsGiven) {
  add_owned("alpha");
  capture_stdout([] { database_query::insert_data_shared("alpha", "friend"); });
  database_query::set_owned_data_version(1, 5);
  database_query::set_owned_data_version(1, 2);  // no check that it rises
  database_query::set_shared_data_version(1, 7);
  database_query::set_owned_data_version(9, 9);  // unknown ids change nothing
  database_query::set_shared_data_version(9, 9);
  EXPECT_EQ(database_query::get_owned_data_version(1), 2);
  EXPECT_EQ(database_query::get_shared_data_version(1), 7);
  // The updates for the unknown id 9 added no rows.
  EXPECT_EQ(count("data_owned"), Value{std::int64_t{1}});
  EXPECT_EQ(count("data_shared"), Value{std::int64_t{1}});
}

TEST_F(DataRecordsTest, SharedItemsAreKeyedByNameAndOwner) {
  database_query::insert_data_shared("doc", "owner-a");
  database_query::insert_data_shared("doc", "owner-b");
  // The same name under two owners makes two items, with the ids 1 and 2.
  EXPECT_EQ(database_query::get_shared_data_id_by_name_and_rsapub("doc", "owner-b"), 2);
  EXPECT_EQ(database_query::get_shared_data_version(2), 1);
  // The same name and owner together are refused by the database. The insertion reports this as an
  // exception, and the table keeps its two rows.
  EXPECT_THROW(database_query::insert_data_shared("doc", "owner-a"), DatabaseError);
  EXPECT_EQ(count("data_shared"), Value{std::int64_t{2}});
}

TEST_F(DataRecordsTest, NameAndKeyLookupPrefersSharedData) {
  add_owned("both", "'k'", "owner");
  add_owned("owned-only", "'k'", "owner");
  database_query::insert_data_shared("both", "owner");
  // The versions differ, 4 for the owned item and 2 for the shared one, so the version in the
  // result tells which table answered.
  database_query::set_owned_data_version(1, 4);
  database_query::set_shared_data_version(1, 2);
  EXPECT_EQ(database_query::get_link_data_by_name_and_rsapub("both", "owner"),
            (NameVersion{"both", 2}));
  // Without a shared item of this name the lookup goes on to the owned ones and finds the starting
  // version 1.
  EXPECT_EQ(database_query::get_link_data_by_name_and_rsapub("owned-only", "owner"),
            (NameVersion{"owned-only", 1}));
  EXPECT_EQ(database_query::get_link_data_by_name_and_rsapub("owned-only", "stranger"),
            std::nullopt);
}

TEST_F(DataRecordsTest, DeletingAnOwnedItemLeavesItsFingers) {
  add_owned("alpha");
  add_owned("beta");
  sql("INSERT INTO finger (nodeid, dataid) VALUES (1, 1)");
  testing::StatementLog log;
  // An unknown name ends after the lookup. The log shows that no DELETE was sent and no
  // transaction was opened.
  EXPECT_FALSE(database_query::delete_owned_data("gamma"));
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"SELECT id FROM data_owned WHERE name = ? "}));
  EXPECT_TRUE(database_query::delete_owned_data("alpha"));
  // The first deletion removed the row, so the second finds nothing and reports false.
  EXPECT_FALSE(database_query::delete_owned_data("alpha"));
  EXPECT_EQ(database_connection::query_all("SELECT name FROM data_owned"),
            (std::vector<Row>{{"beta"}}));
  // The finger on item 1 outlives the item. Code that walks the fingers can therefore meet an id
  // without an owned item.
  EXPECT_EQ(count("finger"), Value{std::int64_t{1}});
}

TEST_F(DataRecordsTest, FolderNumbersAreGivenInOrderOfFirstRequest) {
  sql("INSERT INTO rsa (privkey, pubkey) VALUES ('p', 'own-key')");
  std::string folders;
  const std::string out = capture_stdout([&] {
    // The keys are mixed on purpose. key-a and key-b get 1 and 2 when first asked for and the same
    // numbers again later, and key-c gets 3. The node's own key gives "local" and uses up no
    // number.
    for (const char* key : {"own-key", "key-a", "key-b", "key-a", "own-key", "key-b", "key-c"}) {
      folders += get_folder(key) + " ";
    }
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(folders, "local 1 2 1 local 2 3 ");
  // The node's own key has no row in the table.
  EXPECT_EQ(
      database_connection::query_all("SELECT folderid, pubkey FROM folder"),
      (std::vector<Row>{
          {std::int64_t{1}, "key-a"}, {std::int64_t{2}, "key-b"}, {std::int64_t{3}, "key-c"}}));
}

TEST_F(DataRecordsTest, FolderOfANewKeyIsLookupInsertionAndLookupInOneTransaction) {
  testing::StatementLog log;
  EXPECT_EQ(get_folder("key-a"), "1");
  std::vector<std::string> expanded;
  for (const auto& statement : log.statements()) expanded.push_back(statement.expanded);
  // The node's own keys are read first, outside the transaction. BEGIN IMMEDIATE then takes the
  // write lock before the lookup, so two callers cannot both find the key missing and both insert
  // it. The number is read back before the commit, while no other connection can change the row.
  EXPECT_EQ(expanded, (std::vector<std::string>{
                          "SELECT privkey, pubkey FROM rsa ORDER BY id DESC",
                          "BEGIN IMMEDIATE",
                          "SELECT folderid FROM folder WHERE pubkey = 'key-a' ",
                          "INSERT INTO folder (pubkey) VALUES('key-a');",
                          "SELECT folderid FROM folder WHERE pubkey = 'key-a' ",
                          "COMMIT",
                      }));
}

TEST_F(DataRecordsTest, FolderThatCannotBeReadBackIsAnError) {
  // Stands in for another writer that removes the row at once.
  sql("CREATE TRIGGER vanish AFTER INSERT ON folder BEGIN "
      "DELETE FROM folder WHERE folderid = NEW.folderid; END");
  // The trigger deletes the new row, so the second lookup finds nothing. The failure is returned
  // as the text "error" and not thrown, so callers must compare the result before they use it as a
  // folder name.
  EXPECT_EQ(get_folder("key-a"), "error");
}

TEST_F(DataRecordsTest, WritesSendTheirStatementAndCommitIt) {
  add_owned("alpha");
  sql("INSERT INTO data_shared (name, pubkey) VALUES ('alpha', 'owner')");
  struct Case {
    std::function<void()> action;
    const char* expanded;
  };
  // The cases run in this order on one database. They need item 1 in both tables, and the deletion
  // of 'alpha' comes last so that the update of the owned version still has its row.
  const Case cases[] = {
      {[] { database_query::set_owned_data_version(1, 3); },
       "UPDATE data_owned SET data_version = 3 WHERE id = 1"},
      {[] { database_query::set_shared_data_version(1, 4); },
       "UPDATE data_shared SET data_version = 4 WHERE id = 1"},
      {[] { database_query::insert_data_shared("beta", "owner"); },
       "INSERT INTO data_shared (name, pubkey) VALUES('beta', 'owner')"},
      {[] { database_query::delete_owned_data("alpha"); },
       "DELETE FROM data_owned WHERE name = 'alpha'"},
  };
  for (const Case& c : cases) testing::expect_committed_write(c.action, c.expanded);
  // A new log for the reads, so the writes above do not appear in it.
  testing::StatementLog log;
  database_query::get_shared_data_id_by_name_and_rsapub("alpha", "owner");
  database_query::get_shared_data_version(1);
  // Neither table knows this pair, so the lookup asks the shared items and then the owned ones.
  // That is why three calls give four statements.
  database_query::get_link_data_by_name_and_rsapub("x", "y");
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{
                "SELECT id FROM data_shared WHERE name = ? AND pubkey = ?",
                "SELECT data_version FROM data_shared WHERE id = ? LIMIT 1",
                "SELECT name, data_version FROM data_shared WHERE name = ? AND pubkey = ?",
                "SELECT name, data_version FROM data_owned WHERE name = ? AND pubkey = ?",
            }));
}

}  // namespace
}  // namespace trelmovane
