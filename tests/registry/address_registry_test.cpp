// Address translation files: their names, creating, reading, comparing and
// rewriting them, with the program and working folders the same or apart.
#include "trelmovane/registry/address_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/address_keys.hpp"
#include "support/command.hpp"
#include "support/node_folder.hpp"
#include "support/system.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/database_connection.hpp"

namespace trelmovane {
namespace {

using testing::keys_of;

namespace fs = std::filesystem;
using address_registry::create_address_registry_file;
using address_registry::get_addresses_from_translation_file;
using address_registry::get_all_addresses;
using address_registry::set_addresses;
using address_registry::verify_addres_database;
using node_folder::translation_file;
using testing::capture_stdout;

// Runs `statement` on the database file `file` with the sqlite3 shell, as an
// independent program would, and returns what it printed ("a|b|c" per row),
// its complaints included, with "\n" as line end (the shell ends its lines
// with "\r\n" on Windows).
std::string shell(const fs::path& file, const std::string& statement) {
  // SQLite creates a missing file on the first write, so the tests also use this to plant
  // translation files without the code under test.
  const testing::CommandResult result = testing::run_command(
      {.program = TRELMOVANE_SQLITE3, .arguments = {file.string(), statement}});
  std::string printed = result.out + result.err;
  // Each pass drops one "\r" and keeps its "\n": "a\r\nb\r\n" becomes "a\nb\n" after two passes. A
  // "\r" on its own stays.
  for (std::size_t at; (at = printed.find("\r\n")) != std::string::npos;) printed.erase(at, 1);
  return printed;
}

// The same columns that create_address_registry_file makes, for files that a test places itself.
const char* const kTableOfAFile =
    "CREATE TABLE address (id INTEGER PRIMARY KEY AUTOINCREMENT, pubkey CHAR, ip CHAR, port CHAR)";

// Assigns in the order listed, but comparing maps ignores order, so tests that care about it check
// keys_of as well.
AddressMap map_of(std::initializer_list<std::pair<const char*, AddressEntry>> entries) {
  AddressMap map;
  for (const auto& [pubkey, entry] : entries) map.assign(pubkey, entry);
  return map;
}

TEST(TranslationNames, AreDerivedFromTheDataName) {
  EXPECT_EQ(address_registry::generate_trans_name("photos"), "photos_tr");
  EXPECT_EQ(node_folder::translation_file_name("photos"), "photos_tr.atf");
  EXPECT_EQ(translation_file("photos"), "trans/photos_tr.atf");
  // An empty data name is accepted and leaves just the suffix as file name.
  EXPECT_EQ(translation_file(""), "trans/_tr.atf");
}

TEST(TranslationNames, PathsThatWouldLeaveTheTranslationFolderAreRefused) {
  // "a/../b" is refused although it would end up inside trans. The last name needs its explicit
  // length of 7: without it the string would stop at the null character and be plain "pho".
  const std::string refused[] = {"../photos",   "a/../../photos",  "a/../b",
                                 "/etc/photos", "//server/photos", std::string("pho\0tos", 7)};
  for (const std::string& name : refused) {
    EXPECT_THROW(translation_file(name), std::invalid_argument) << name;
  }
  struct Accepted {
    const char* name;
    const char* path;
  };
  // The suffix joins the last part of the name, so a ".." at the end turns into the ordinary file
  // name ".._tr.atf", while a ".." further forward would stay a step up.
  const Accepted accepted[] = {
      {"..", "trans/.._tr.atf"},  // one file name, not a step up
      {"a..b", "trans/a..b_tr.atf"},
      {"albums/photos", "trans/albums/photos_tr.atf"},
      {"photos/..", "trans/photos/.._tr.atf"},
  };
  for (const Accepted& c : accepted) EXPECT_EQ(translation_file(c.name), c.path) << c.name;
}

// A node folder with its database, the folder trans, an identity key "OWN"
// and the default own address 127.0.0.1:46000.
class AddressRegistryTest : public testing::NodeFolderTest {
 protected:
  // The database must exist before the identity row goes in. The folder trans is made here because
  // creating a translation file does not make it; tests of its absence remove it again.
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
    sql("INSERT INTO rsa (privkey, pubkey) VALUES ('private', 'OWN')");
    fs::create_directory(folder() / "trans");
  }

  // The id is given by the caller so that add_finger can name the row without a lookup. The values
  // go into the statement unescaped and must hold no single quote.
  void add_node(int id, const char* ip, const char* port, const char* pubkey) {
    sql("INSERT INTO node (id, ip, port, pubkey) VALUES (" + std::to_string(id) + ", '" + ip +
        "', '" + port + "', '" + pubkey + "')");
  }
  void add_owned(int id, const char* name) {
    sql("INSERT INTO data_owned (id, name, pubkey) VALUES (" + std::to_string(id) + ", '" + name +
        "', 'OWN')");
  }
  void add_finger(int nodeid, int dataid) {
    sql("INSERT INTO finger (nodeid, dataid) VALUES (" + std::to_string(nodeid) + ", " +
        std::to_string(dataid) + ")");
  }

  // photos (id 1) has fingers on K2 then K1; its translation data photos_tr
  // (id 2) has fingers on K3 and on a second row of K1 at another address.
  void add_photos_with_translation_data() {
    add_node(1, "10.0.0.1", "1", "K1");
    add_node(2, "10.0.0.2", "2", "K2");
    add_node(3, "10.0.0.3", "3", "K3");
    add_node(4, "10.0.0.4", "4", "K1");
    add_owned(1, "photos");
    add_owned(2, "photos_tr");
    // K2 comes before K1 here, against the order of the node ids, so a map sorted by node would be
    // told apart from one that follows the fingers.
    add_finger(2, 1);
    add_finger(1, 1);
    add_finger(3, 2);
    add_finger(4, 2);
  }

  // Always the path below the fixture's folder, also when a derived fixture moves the working
  // folder elsewhere.
  fs::path file(const char* name = "photos") const { return folder() / translation_file(name); }

  void create_file(const char* name = "photos") {
    capture_stdout([&] { create_address_registry_file(name); });
  }
};

TEST_F(AddressRegistryTest, CreatingPrintsItsStepsAndMakesTheTable) {
  EXPECT_EQ(capture_stdout([] { create_address_registry_file("photos"); }),
            "Create an address registry translation file.\n"
            "Create an address registry translation file: trans/photos_tr.atf\n"
            "Execute:\n"
            "Commit:\n"
            "Done.\n");
  // The last column is the place in the primary key, so 1 marks `id` and 0 the others.
  EXPECT_EQ(shell(file(), "SELECT name, type, pk FROM pragma_table_info('address')"),
            "id|INTEGER|1\npubkey|CHAR|0\nip|CHAR|0\nport|CHAR|0\n");
  EXPECT_TRUE(get_addresses_from_translation_file("photos").empty());
}

// The table already exists the second time, so the statement fails after "Execute:" is printed and
// before "Commit:".
TEST_F(AddressRegistryTest, CreatingTwiceFailsAfterExecute) {
  create_file();
  ::testing::internal::CaptureStdout();
  // Captured by hand: an exception leaves capture_stdout without a return value, and the text
  // printed up to the error is what counts here.
  EXPECT_THROW(create_address_registry_file("photos"), DatabaseError);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Create an address registry translation file.\n"
            "Create an address registry translation file: trans/photos_tr.atf\n"
            "Execute:\n");
}

TEST_F(AddressRegistryTest, CreatingWithoutTheTranslationFolderIsAnError) {
  // SQLite creates a missing file but not a missing folder, so the failure comes on opening,
  // before any statement runs.
  fs::remove(folder() / "trans");
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(create_address_registry_file("photos"), DatabaseError);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(
      out.starts_with("Create an address registry translation file.\n"
                      "Create an address registry translation file: trans/photos_tr.atf\n"
                      "DatabaseError: "))
      << out;
  EXPECT_EQ(out.find("Execute:"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(folder() / "trans"));
}

TEST_F(AddressRegistryTest, RefusedNamesTouchNoFile) {
  // A file where "../photos" would lead: none of the operations may reach it.
  shell(folder() / "photos_tr.atf", kTableOfAFile);
  const std::function<void()> operations[] = {
      [] { create_address_registry_file("../photos"); },
      [] { get_addresses_from_translation_file("../photos"); },
      [] { verify_addres_database("../photos"); },
      [] { set_addresses("../photos"); },
  };
  for (const auto& operation : operations) {
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(operation(), std::invalid_argument);
    // Empty output shows that the name is refused before the first step is announced.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
  // A rewrite that reached this file would have stored at least the row of this node, so the count
  // would not be 0.
  EXPECT_EQ(shell(folder() / "photos_tr.atf", "SELECT COUNT(*) FROM address"), "0\n");
  EXPECT_TRUE(fs::is_empty(folder() / "trans"));
}

// SQLite writes "<file>-journal" beside the file: a name whose journal name
// passes 255 bytes once created an empty file and then failed.
TEST_F(AddressRegistryTest, NamesTooLongForTheFileOrItsJournalAreRefusedBeforeAnythingExists) {
  const std::string longest(240, 'n');  // "_tr.atf-journal" makes 255 bytes
  create_file(longest.c_str());
  EXPECT_TRUE(fs::exists(folder() / "trans" / (longest + "_tr.atf")));
  // Removed so that the check for an empty folder at the end speaks for the refused names alone.
  fs::remove(folder() / "trans" / (longest + "_tr.atf"));

  // With 241 bytes the file name has 248 and fits, but its journal has 256. With 248 the file name
  // is exactly 255, and with 249 it is too long itself. In the last name a folder in the middle is
  // too long, though the file name is short.
  for (const std::string& name : {longest + "n", std::string(248, 'n'), std::string(249, 'n'),
                                  std::string(1000, 'n'), "a/" + std::string(256, 'n') + "/b"}) {
    SCOPED_TRACE(name.size());
    const std::function<void()> operations[] = {
        [&] { create_address_registry_file(name); },
        [&] { get_addresses_from_translation_file(name); },
        [&] { set_addresses(name); },
    };
    for (const auto& operation : operations) {
      ::testing::internal::CaptureStdout();
      // Caught by hand to look at the message; an exception of another type still fails the test.
      try {
        operation();
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("is too long for an address translation file"),
                  std::string::npos)
            << error.what();
      }
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
  }
  EXPECT_TRUE(fs::is_empty(folder() / "trans"));
  try {
    translation_file(std::string(241, 'n'));
  } catch (const std::invalid_argument& error) {
    // The message shows the first 200 bytes of the name and its full length. The suffix
    // "_tr.atf-journal" has 15 bytes, so 241 + 15 gives the 256 it names.
    EXPECT_EQ(std::string(error.what()),
              "the data name \"" + std::string(200, 'n') +
                  "... (241 bytes)\" is too long for an address translation file: the name of its "
                  "journal (<name>_tr.atf-journal) would have 256 bytes, and file systems take at "
                  "most 255");
  }
}

TEST_F(AddressRegistryTest, ReadingAMissingFileGivesAnEmptyMapAndCreatesNothing) {
  EXPECT_EQ(
      capture_stdout([] { EXPECT_TRUE(get_addresses_from_translation_file("photos").empty()); }),
      "");
  // A missing file reads as an empty map, while the built map holds at least this node, so the two
  // differ.
  EXPECT_FALSE(verify_addres_database("photos"));
  EXPECT_TRUE(fs::is_empty(folder() / "trans"));
}

TEST_F(AddressRegistryTest, ReadingFollowsTheRowsAndTheLastRowOfAKeyWins) {
  create_file();
  shell(file(),
        "INSERT INTO address (pubkey, ip, port) VALUES ('K2', '10.0.0.2', '2'), "
        "('K1', '10.0.0.1', '1'), ('K2', '10.0.0.9', '9')");
  const AddressMap read = get_addresses_from_translation_file("photos");
  // K2 keeps the place of its first row and takes the entry of its last one. The order needs this
  // check of its own, since the comparison below ignores it.
  EXPECT_EQ(keys_of(read), (std::vector<std::string>{"K2", "K1"}));
  EXPECT_EQ(read, map_of({{"K2", {"10.0.0.9", "9"}}, {"K1", {"10.0.0.1", "1"}}}));
}

TEST_F(AddressRegistryTest, BuiltMapIsThisNodeThenFingersThenTranslationData) {
  add_photos_with_translation_data();
  const AddressMap built = get_all_addresses("photos");
  // OWN comes first, then the fingers of photos (K2, K1), then those of photos_tr. K1 turns up
  // again there, through node row 4: its address is replaced but its place stays, and K3 is added
  // at the end.
  EXPECT_EQ(keys_of(built), (std::vector<std::string>{"OWN", "K2", "K1", "K3"}));
  EXPECT_EQ(built,
            map_of({{"OWN", {"127.0.0.1", "46000"}},
                    {"K2", {"10.0.0.2", "2"}},
                    {"K1", {"10.0.0.4", "4"}},  // the translation data's entry, in K1's place
                    {"K3", {"10.0.0.3", "3"}}}));

  // A name without any data is no error: the map then holds just this node.
  EXPECT_EQ(keys_of(get_all_addresses("unknown")), (std::vector<std::string>{"OWN"}));
  add_owned(3, "orphan_tr");  // translation data whose item does not exist
  add_finger(3, 3);
  // The translation data is found by its own name, without needing an item called "orphan".
  EXPECT_EQ(keys_of(get_all_addresses("orphan")), (std::vector<std::string>{"OWN", "K3"}));
}

TEST_F(AddressRegistryTest, RewriteStoresTheBuiltMapInOrder) {
  add_photos_with_translation_data();
  create_file();
  // A newly created file has a table without rows, which cannot equal a map that holds this node.
  EXPECT_FALSE(verify_addres_database("photos"));
  EXPECT_EQ(capture_stdout([] { set_addresses("photos"); }),
            "Clean out address from trans/photos_tr.atf\n");
  // The ids 1 to 4 follow the order of the built map, so reading by id gives back that order.
  EXPECT_EQ(shell(file(), "SELECT id, pubkey, ip, port FROM address ORDER BY id"),
            "1|OWN|127.0.0.1|46000\n"
            "2|K2|10.0.0.2|2\n"
            "3|K1|10.0.0.4|4\n"
            "4|K3|10.0.0.3|3\n");
  EXPECT_TRUE(verify_addres_database("photos"));

  add_node(5, "10.0.0.5", "5", "K5");
  add_finger(5, 1);
  // The new finger adds K5 to the built map while the file still has four rows; it stays out of
  // date until the next rewrite.
  EXPECT_FALSE(verify_addres_database("photos"));
  capture_stdout([] { set_addresses("photos"); });
  EXPECT_TRUE(verify_addres_database("photos"));
}

TEST_F(AddressRegistryTest, FailedRewriteKeepsTheRowsCommittedBeforeTheError) {
  add_photos_with_translation_data();
  create_file();
  shell(file(), "INSERT INTO address (pubkey, ip, port) VALUES ('old', '1.1.1.1', '1')");
  // The trigger stops the rewrite at K1, the third key of the built map, after OWN and K2.
  shell(file(),
        "CREATE TRIGGER refuse_k1 BEFORE INSERT ON address WHEN NEW.pubkey = 'K1' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(capture_stdout([] { set_addresses("photos"); }), DatabaseError);
  // 'old' is gone and two new rows are there, so the cleaning and each insert before the error
  // were committed. Running the rewrite as one transaction would bring 'old' back and change this
  // result.
  EXPECT_EQ(shell(file(), "SELECT pubkey FROM address ORDER BY id"), "OWN\nK2\n");
}

// AUTOINCREMENT remembers the highest id used even when the table is emptied: after 5 come 6 and
// 7. With a plain INTEGER PRIMARY KEY the emptied table would start again at 1.
TEST_F(AddressRegistryTest, IdsKeepGrowingAcrossRewrites) {
  create_file();
  shell(file(), "INSERT INTO address (id, pubkey, ip, port) VALUES (5, 'old', '1.1.1.1', '1')");
  capture_stdout([] { set_addresses("photos"); });
  EXPECT_EQ(shell(file(), "SELECT id, pubkey FROM address"), "6|OWN\n");
  capture_stdout([] { set_addresses("photos"); });
  EXPECT_EQ(shell(file(), "SELECT id, pubkey FROM address"), "7|OWN\n");
}

TEST_F(AddressRegistryTest, ComparingIgnoresTheOrderOfTheRows) {
  add_photos_with_translation_data();
  create_file();
  // The same four entries as the built map, in another row order; the update below then changes a
  // single port, which is enough to make them differ.
  shell(file(),
        "INSERT INTO address (pubkey, ip, port) VALUES ('K3', '10.0.0.3', '3'), "
        "('K1', '10.0.0.4', '4'), ('K2', '10.0.0.2', '2'), ('OWN', '127.0.0.1', '46000')");
  EXPECT_TRUE(verify_addres_database("photos"));
  shell(file(), "UPDATE address SET port = '46001' WHERE pubkey = 'OWN'");
  EXPECT_FALSE(verify_addres_database("photos"));
}

TEST_F(AddressRegistryTest, RewritingAMissingFilePrintsNothingAndCreatesNothing) {
  add_photos_with_translation_data();
  // The rewrite gives up before its "Clean out" line, so a file has to be created before it can be
  // filled.
  EXPECT_EQ(capture_stdout([] { set_addresses("photos"); }), "");
  EXPECT_TRUE(fs::is_empty(folder() / "trans"));
}

TEST_F(AddressRegistryTest, TranslationFileThatIsALinkIsRefusedAndNothingBehindItChanges) {
  // A row to watch: the node database has an address table too, and a rewrite that followed the
  // link would empty it.
  sql("INSERT INTO address (pubkey, ip, port, dataid) VALUES ('K', '10.0.0.1', '1', 1)");
  TRELMOVANE_LINK_OR_SKIP("../trelmovane.db", folder() / "trans/evil_tr.atf");
  // The target does not exist, so opening through this link could create nowhere.atf beside it.
  TRELMOVANE_LINK_OR_SKIP("nowhere.atf", folder() / "trans/dangling_tr.atf");
  struct Case {
    const char* label;
    std::function<void()> action;
    const char* link;
  };
  const Case cases[] = {
      {"rewrite", [] { set_addresses("evil"); }, "evil_tr.atf"},
      {"read", [] { get_addresses_from_translation_file("evil"); }, "evil_tr.atf"},
      {"compare", [] { verify_addres_database("evil"); }, "evil_tr.atf"},
      {"create", [] { create_address_registry_file("evil"); }, "evil_tr.atf"},
      {"create through a dangling link", [] { create_address_registry_file("dangling"); },
       "dangling_tr.atf"},
  };
  for (const Case& c : cases) {
    try {
      capture_stdout(c.action);
      ADD_FAILURE() << c.label << ": the link was followed";
    } catch (const fs::filesystem_error& error) {
      // Comparing with std::errc works for the error codes of each system. The path reported is
      // the link's own, relative to the program folder, not its target.
      EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels) << c.label;
      EXPECT_NE(std::string(error.what()).find("symbolic link"), std::string::npos) << c.label;
      EXPECT_EQ(error.path1(), fs::path("trans") / c.link) << c.label;
    }
  }
  EXPECT_EQ(shell(folder() / "trelmovane.db", "SELECT pubkey FROM address"), "K\n");
  EXPECT_FALSE(fs::exists(folder() / "trans/nowhere.atf"));
}

// Calls the opening step directly, without the earlier test for links, to show that it refuses
// them by itself. It reports this by an empty result and a printed line, not by an exception.
TEST_F(AddressRegistryTest, OpeningWithoutLinksRefusesALinkPlacedAfterTheTest) {
  TRELMOVANE_LINK_OR_SKIP("../trelmovane.db", folder() / "trans/evil_tr.atf");
  // Here the link is a folder on the way: trans/up leads back to the node folder, so the second
  // path names the node database through a file name that is no link itself.
  TRELMOVANE_LINK_OR_SKIP("..", folder() / "trans/up");
  for (const char* path : {"trans/evil_tr.atf", "trans/up/trelmovane.db"}) {
    std::optional<database_connection::Connection> connection;
    const std::string printed = capture_stdout(
        [&] { connection = database_connection::get_connection_without_links(path); });
    EXPECT_FALSE(connection.has_value()) << path;
    EXPECT_TRUE(printed.starts_with("DatabaseError: ")) << path << ": " << printed;
  }
  // A path without links opens, even though the file does not exist yet, so the refusals above are
  // due to the links.
  EXPECT_TRUE(database_connection::get_connection_without_links("trans/plain_tr.atf").has_value());
}

// The program folder is the fixture's folder; the working folder is another.
class SeparateFoldersTest : public AddressRegistryTest {
 protected:
  void SetUp() override {
    AddressRegistryTest::SetUp();
    // From here on relative paths lead below this other folder. The base SetUp runs first, so the
    // database and its trans lie in the fixture's folder.
    fs::current_path(working_.path());
    fs::create_directory(working_.path() / "trans");
  }

  fs::path working_file() const { return working_.path() / translation_file("photos"); }

  testing::TemporaryFolder working_;
};

// Whether the file exists is tested relative to the working folder, but opening goes below the
// program folder. The created file is therefore not found, and reading gives an empty map despite
// its row K1.
TEST_F(SeparateFoldersTest, FileIsCreatedBelowTheProgramFolderButLookedForBelowTheWorkingFolder) {
  create_file();
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(working_file()));
  shell(file(), "INSERT INTO address (pubkey, ip, port) VALUES ('K1', '10.0.0.1', '1')");

  EXPECT_TRUE(get_addresses_from_translation_file("photos").empty());
  EXPECT_FALSE(verify_addres_database("photos"));
  EXPECT_EQ(capture_stdout([] { set_addresses("photos"); }), "");
  // The row is still there, so the rewrite stopped before cleaning anything.
  EXPECT_EQ(shell(file(), "SELECT pubkey FROM address"), "K1\n");
}

TEST_F(SeparateFoldersTest, FileBelowBothFoldersIsRewrittenBelowTheProgramFolder) {
  create_file();
  // This copy serves to pass the test for existence; its row K1 shows which of the two files is
  // read or changed.
  shell(working_file(), kTableOfAFile);
  shell(working_file(), "INSERT INTO address (pubkey, ip, port) VALUES ('K1', '10.0.0.1', '1')");
  capture_stdout([] { set_addresses("photos"); });
  EXPECT_EQ(shell(file(), "SELECT pubkey FROM address"), "OWN\n");
  EXPECT_EQ(shell(working_file(), "SELECT pubkey FROM address"), "K1\n");
  // True only if the file below the program folder is read: that one holds OWN like the built map,
  // the other holds K1.
  EXPECT_TRUE(verify_addres_database("photos"));
}

TEST_F(SeparateFoldersTest, FileOnlyBelowTheWorkingFolderOpensAnEmptyOneBelowTheProgramFolder) {
  shell(working_file(), kTableOfAFile);
  // The copy below the working folder passes the test for existence, then SQLite opens a new,
  // empty database below the program folder, and the query fails for want of the table.
  EXPECT_THROW(get_addresses_from_translation_file("photos"), DatabaseError);
  EXPECT_TRUE(fs::exists(file()));
  // The empty file now exists and still has no table, so rewriting and comparing fail as reading
  // did.
  EXPECT_THROW(capture_stdout([] { set_addresses("photos"); }), DatabaseError);
  EXPECT_THROW(verify_addres_database("photos"), DatabaseError);
}

TEST_F(SeparateFoldersTest, NoTranslationFolderBelowTheProgramFolder) {
  fs::remove(folder() / "trans");
  shell(working_file(), kTableOfAFile);
  ::testing::internal::CaptureStdout();
  // Opening fails since SQLite makes no folders. Reading turns this into an exception, unlike the
  // rewrite below.
  EXPECT_THROW(get_addresses_from_translation_file("photos"), DatabaseError);
  EXPECT_TRUE(::testing::internal::GetCapturedStdout().starts_with("DatabaseError: "));

  // The rewrite ends quietly after its own line and the connection's error line.
  std::string out;
  EXPECT_NO_THROW(out = capture_stdout([] { set_addresses("photos"); }));
  EXPECT_TRUE(out.starts_with("Clean out address from trans/photos_tr.atf\nDatabaseError: "))
      << out;
  // Two line ends mean that nothing more was printed after the connection's error, so no statement
  // was reported as failing.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  EXPECT_FALSE(fs::exists(folder() / "trans"));
}

}  // namespace
}  // namespace trelmovane
