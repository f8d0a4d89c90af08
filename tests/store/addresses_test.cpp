// Address records, address lists of owned data and the lists stored on them.
#include <gtest/gtest.h>

#include "support/address_keys.hpp"
#include "support/node_folder.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane {
namespace {

using database_connection::query_all;
using database_query::add_address;
using database_query::get_address_list;
using database_query::get_address_list_as_dict;
using database_query::get_encrypted_addresses;
using database_query::try_update_address_list;
using testing::capture_stdout;
using testing::keys_of;

// Goes through std::string so that the Value holds text; the expected rows below then compare with
// what a text column gives back.
Value text(const char* value) { return std::string(value); }
Value integer(std::int64_t value) { return value; }

// Gives each test a node folder with a fresh database. The base SetUp runs first because
// create_database needs the folder that it prepares. The list fixtures below derive from this one
// and add their own rows on top.
class AddressRecordsTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }

  // Sorting by id gives the rows in the order they were added, so a test can compare the whole
  // vector. The expected rows must follow the column order of this SELECT, which differs from the
  // argument order of add_address: the item id comes first there and fourth here.
  static std::vector<Row> address_rows() {
    return query_all(
        "SELECT pubkey, ip, port, dataid, digest, encrypted_address FROM address ORDER BY id");
  }
};

TEST_F(AddressRecordsTest, RecordIsStoredInColumnOrderWithBytesAsGiven) {
  const Bytes digest{0x00, 0xff, 0x10};
  const Bytes encrypted{0x01, 0x02};
  // The port goes in as the integer 46001 and comes back as the text "46001", just like the port
  // given as text in the second call. The digest and the encrypted address keep their kind: bytes
  // stay bytes, 0x00 included, and text stays text.
  EXPECT_EQ(capture_stdout([&] { add_address(7, "10.0.0.1", 46001, "key", digest, encrypted); }),
            "");
  add_address(7, "10.0.0.2", "46002", "key2", text("d"), text("e"));
  EXPECT_EQ(
      address_rows(),
      (std::vector<Row>{
          {text("key"), text("10.0.0.1"), text("46001"), integer(7), digest, encrypted},
          {text("key2"), text("10.0.0.2"), text("46002"), integer(7), text("d"), text("e")}}));
}

TEST_F(AddressRecordsTest, ExcludedAndOwnAddressesAreDroppedSilently) {
  // The setting is a regular expression. C++ turns the doubled backslash into one, so the table
  // holds ^10\. and matches an ip that begins with "10.", such as 10.1.2.3.
  sql("INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', '^10\\.')");
  struct Case {
    const char* ip;
    Port port;
  };
  const Case refused[] = {{"10.1.2.3", 46000}, {"127.0.0.1", 46000}, {"127.0.0.1", "46000"}};
  for (const Case& c : refused) {
    EXPECT_EQ(capture_stdout([&] { add_address(1, c.ip, c.port, "k", text("d"), text("e")); }), "")
        << c.ip;
  }
  EXPECT_TRUE(address_rows().empty());

  add_address(1, "127.0.0.1", 46001, "k", text("d"),
              text("e"));  // another port on our ip is a peer
  EXPECT_EQ(address_rows().size(), 1u);
}

TEST_F(AddressRecordsTest, RecordWhoseAddressHoldsAListSeparatorIsRefused) {
  // In an address list the fields of an entry are joined with ":" and the entries with ",". This
  // ip would therefore read as the end of one entry and the start of another. The ip, the port and
  // the key are tried in turn, with the other two fields left valid, so that a check dropped from
  // one of them shows up.
  EXPECT_THROW(add_address(1, "10.0.0.1:1:K,10.0.0.2", 1, "k", text("d"), text("e")),
               std::invalid_argument);
  EXPECT_THROW(add_address(1, "10.0.0.1", "1,10.0.0.2", "k", text("d"), text("e")),
               std::invalid_argument);
  EXPECT_THROW(add_address(1, "10.0.0.1", 1, "k,10.0.0.2:1:K", text("d"), text("e")),
               std::invalid_argument);
  // An empty key and an ip that ends in a line feed hold no separator, yet they are refused in the
  // same way.
  EXPECT_THROW(add_address(1, "10.0.0.1", 1, "", text("d"), text("e")), std::invalid_argument);
  EXPECT_THROW(add_address(1, "10.0.0.1\n", 1, "k", text("d"), text("e")), std::invalid_argument);
  // A refusal must come before the insertion, so none of the five calls leaves a row.
  EXPECT_TRUE(address_rows().empty());
}

TEST_F(AddressRecordsTest, ExclusionIsTestedBeforeTheOwnAddress) {
  // Without a port setting the own-address test would print the settings
  // warning; an excluded ip never reaches it.
  sql("DELETE FROM configuration_int WHERE name = 'port'");
  sql("INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', '^10\\.')");
  EXPECT_EQ(capture_stdout([] { add_address(1, "10.0.0.1", 1, "k", text("d"), text("e")); }), "");
  EXPECT_NE(capture_stdout([] { add_address(1, "11.0.0.1", 1, "k", text("d"), text("e")); }), "");
  EXPECT_EQ(address_rows().size(), 1u);
}

TEST_F(AddressRecordsTest, EncryptedAddressesOfOneItemIncludingDuplicates) {
  // An item without records gives an empty vector, not an error.
  EXPECT_TRUE(get_encrypted_addresses(1).empty());
  const Bytes first{0xaa};
  add_address(1, "10.0.0.1", 1, "k", text("d"), first);
  // Placed between the records of item 1 to show that the lookup filters by item.
  add_address(2, "10.0.0.2", 2, "k", text("d"), text("other item"));
  add_address(1, "10.0.0.1", 1, "k", text("d"), first);
  add_address(1, "10.0.0.3", 3, "k", text("d"), text("third"));
  // The repeated record is stored and returned twice, in order of insertion, and bytes and text
  // come back as they were given.
  EXPECT_EQ(get_encrypted_addresses(1), (std::vector<Value>{first, first, text("third")}));
  EXPECT_EQ(get_encrypted_addresses(2), (std::vector<Value>{text("other item")}));
  EXPECT_EQ(address_rows().size(), 4u);
}

// An identity key "OWN" at the default address 127.0.0.1:46000, and the owned
// item 1 with fingers on K2, K1, a node that is gone, and K1 again.
class AddressListTest : public AddressRecordsTest {
 protected:
  void SetUp() override {
    AddressRecordsTest::SetUp();
    sql("INSERT INTO rsa (privkey, pubkey) VALUES ('private', 'OWN')");
    sql("INSERT INTO node (id, ip, port, pubkey) VALUES (1, '10.0.0.1', '1', 'K1'), "
        "(2, '10.0.0.2', '2', 'K2')");
    // Item 2 gets no finger here, so tests can use it as the empty case or hang their own nodes on
    // it without the fingers of item 1 getting in the way.
    sql("INSERT INTO data_owned (id, name, pubkey) VALUES (1, 'photos', 'OWN'), (2, 'music', "
        "'OWN')");
    // The order of these rows matters: the lists follow the fingers, 2, 1, 9, 1, and not the node
    // ids. Node 9 has no row in the node table.
    sql("INSERT INTO finger (nodeid, dataid) VALUES (2, 1), (1, 1), (9, 1), (1, 1)");
  }
};

TEST_F(AddressListTest, TextNamesThisNodeThenOneEntryPerFinger) {
  // Finger order puts K2 before K1, the finger on node 9 adds no entry, and the repeated finger on
  // node 1 repeats its entry.
  EXPECT_EQ(get_address_list(1), "127.0.0.1:46000:OWN,10.0.0.2:2:K2,10.0.0.1:1:K1,10.0.0.1:1:K1");
  // An item without fingers, an id that no item has and no id at all give the same result, this
  // node alone.
  for (std::optional<std::int64_t> no_fingers :
       {std::optional<std::int64_t>{2}, std::optional<std::int64_t>{0},
        std::optional<std::int64_t>{}}) {
    EXPECT_EQ(get_address_list(no_fingers), "127.0.0.1:46000:OWN");
  }
}

TEST_F(AddressListTest, MapHoldsEachNodeOnceInFingerOrder) {
  const AddressMap map = get_address_list_as_dict(1);
  // The map is keyed by public key, so the second finger on node 1 adds nothing, while the text
  // form shows K1 twice.
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"OWN", "K2", "K1"}));
  // Ports are text in the map even though the default port is stored as an integer.
  EXPECT_EQ(*map.find("OWN"), (AddressEntry{"127.0.0.1", "46000"}));
  EXPECT_EQ(*map.find("K1"), (AddressEntry{"10.0.0.1", "1"}));
  // With true as the second argument this node is left out and the map starts with the first
  // finger.
  EXPECT_EQ(keys_of(get_address_list_as_dict(1, true)), (std::vector<std::string>{"K2", "K1"}));

  EXPECT_EQ(keys_of(get_address_list_as_dict(std::nullopt)), (std::vector<std::string>{"OWN"}));
  EXPECT_EQ(keys_of(get_address_list_as_dict(0)), (std::vector<std::string>{"OWN"}));
  EXPECT_TRUE(get_address_list_as_dict(2, true).empty());
}

TEST_F(AddressListTest, LaterEntriesOfAKeyReplaceEarlierOnesInPlace) {
  // A node row that carries this node's key, at another address.
  sql("INSERT INTO node (id, ip, port, pubkey) VALUES (3, '10.0.0.3', '3', 'OWN'), "
      "(4, '10.0.0.4', '4', 'K2')");
  // These fingers come last, so the entries arrive as OWN, K2, K1, K1, OWN, K2.
  sql("INSERT INTO finger (nodeid, dataid) VALUES (3, 1), (4, 1)");
  const AddressMap map = get_address_list_as_dict(1);
  // A repeated key takes the new address but stays at its first position. OWN is still in front
  // although its address now comes from node 3.
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"OWN", "K2", "K1"}));
  EXPECT_EQ(*map.find("OWN"), (AddressEntry{"10.0.0.3", "3"}));
  EXPECT_EQ(*map.find("K2"), (AddressEntry{"10.0.0.4", "4"}));
}

TEST_F(AddressListTest, NodeRowWithoutIpPortOrKeyIsSkipped) {
  sql("INSERT INTO node (id, ip, port, pubkey) VALUES (5, NULL, '5', 'K5'), (6, '10.0.0.6', NULL, "
      "'K6'), "
      "(7, '10.0.0.7', '7', NULL)");
  // The three incomplete nodes come before node 2, which shows that skipping one does not end the
  // walk over the fingers.
  sql("INSERT INTO finger (nodeid, dataid) VALUES (5, 2), (6, 2), (7, 2), (2, 2)");
  EXPECT_EQ(get_address_list(2), "127.0.0.1:46000:OWN,10.0.0.2:2:K2");
  EXPECT_EQ(keys_of(get_address_list_as_dict(2)), (std::vector<std::string>{"OWN", "K2"}));
}

TEST_F(AddressListTest, NodeWhoseAddressHoldsASeparatorIsLeftOutOfTheText) {
  // Rows that no insertion accepts today, stored by an older node.
  sql("INSERT INTO node (id, ip, port, pubkey) VALUES (5, '10.0.0.5:1:KX,10.0.0.6', '5', 'K5'), "
      "(6, '10.0.0.6', '6,10.0.0.7:7:KY', 'K6'), (7, '10.0.0.7', '7:8', 'K7'),"
      "(8, '10.0.0.8', '8', 'K8,6.6.6.6:666:EVILKEY')");
  // The separator sits in the ip of node 5, the port of nodes 6 and 7 and the key of node 8. Node
  // 2 is the one that can be written. The key of node 8, for example, would otherwise read as K8
  // followed by a second entry for 6.6.6.6.
  sql("INSERT INTO finger (nodeid, dataid) VALUES (5, 2), (2, 2), (6, 2), (7, 2), (8, 2)");
  EXPECT_EQ(get_address_list(2), "127.0.0.1:46000:OWN,10.0.0.2:2:K2");
  // The map has no separators to confuse and keeps every node.
  EXPECT_EQ(keys_of(get_address_list_as_dict(2)),
            (std::vector<std::string>{"OWN", "K5", "K2", "K6", "K7", "K8,6.6.6.6:666:EVILKEY"}));
}

TEST_F(AddressListTest, OwnAddressHoldingASeparatorIsAnErrorNamingTheSetting) {
  struct Case {
    const char* statement;
    const char* message;
  };
  // A finger with a separator is skipped, but this node's own entry cannot be left out of the
  // text, so a bad setting is an error. The message quotes the value and names the setting so that
  // the operator can find it.
  const Case cases[] = {
      {"UPDATE configuration_string SET value = '203.0.113.5:1:K,10.0.0.1' WHERE name = 'ip'",
       "cannot build an address list: the setting ip (\"203.0.113.5:1:K,10.0.0.1\") holds \",\" "
       "or \":\", the separators of the list"},
      {"INSERT INTO configuration_string (name, value) VALUES ('port', '46000,1')",
       "cannot build an address list: the setting port (\"46000,1\") holds \",\" or \":\", the "
       "separators of the list"},
  };
  for (const Case& c : cases) {
    // Puts the ip back, so that the second case fails on the port and not on the ip of the first.
    // The port text of that case wins over the integer 46000 in configuration_int.
    sql("UPDATE configuration_string SET value = '127.0.0.1' WHERE name = 'ip'");
    sql(c.statement);
    try {
      // This line should throw. If it returns, the failure shows the list that was written.
      const std::string list = get_address_list(1);
      ADD_FAILURE() << "written: " << list;
    } catch (const FormatError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST_F(AddressListTest, ThisNodesAddressTakesTheSettingsAsTheyAre) {
  sql("UPDATE configuration_string SET value = '203.0.113.5' WHERE name = 'ip'");
  // A port in configuration_string takes precedence over the default integer, so the list says
  // 5000 and not 46000.
  sql("INSERT INTO configuration_string (name, value) VALUES ('port', '5000')");
  EXPECT_EQ(get_address_list(2), "203.0.113.5:5000:OWN");
  sql("INSERT INTO rsa (privkey, pubkey) VALUES ('private', 'NEWER')");
  // Declared outside the lambda because capture_stdout returns what was printed, and the test
  // needs the list as well.
  std::string list;
  EXPECT_EQ(capture_stdout([&] { list = get_address_list(2); }),
            "Warning! You have multiple RSA keypairs in your datbase! Returning newest one...\n");
  EXPECT_EQ(list, "203.0.113.5:5000:NEWER");
}

TEST_F(AddressListTest, IncompleteOwnAddressIsAnErrorUnlessLeftOut) {
  struct Case {
    const char* what;
    const char* remove;
    const char* restore;
  };
  // A case removes one part of this node's address and then restores it, so that the next case
  // lacks a single part again. Both statements must be kept as a pair when a case is added.
  const Case cases[] = {
      {"ip", "DELETE FROM configuration_string WHERE name = 'ip'",
       "INSERT INTO configuration_string (name, value) VALUES ('ip', '127.0.0.1')"},
      {"port", "DELETE FROM configuration_int WHERE name = 'port'",
       "INSERT INTO configuration_int (name, value) VALUES ('port', 46000)"},
      {"key pair", "DELETE FROM rsa",
       "INSERT INTO rsa (privkey, pubkey) VALUES ('private', 'OWN')"},
      {"public key", "UPDATE rsa SET pubkey = NULL", "UPDATE rsa SET pubkey = 'OWN'"},
  };
  for (const Case& c : cases) {
    sql(c.remove);
    // The output is captured to keep warnings out of the test log and is not compared.
    capture_stdout([&] {
      EXPECT_THROW(get_address_list(1), NotFoundError) << c.what;
      EXPECT_THROW(get_address_list_as_dict(1), NotFoundError) << c.what;
      // When this node is left out its ip, port and key are not needed, so the map of the fingers
      // is built even though one of them is missing.
      EXPECT_EQ(keys_of(get_address_list_as_dict(1, true)), (std::vector<std::string>{"K2", "K1"}))
          << c.what;
    });
    sql(c.restore);
    // Confirms that the restoring statement worked before the next case starts.
    EXPECT_EQ(get_address_list(2), "127.0.0.1:46000:OWN") << c.what;
  }
}

class AddressListUpdateTest : public AddressRecordsTest {
 protected:
  void SetUp() override {
    AddressRecordsTest::SetUp();
    // 'photos' gets no list and no time, so its columns start at their defaults, NULL and 0.
    // 'music' has the same key and a time of its own and shows whether an update touches the wrong
    // item.
    sql("INSERT INTO data_owned (name, pubkey) VALUES ('photos', 'me')");
    sql("INSERT INTO data_owned (name, pubkey, address_list, address_list_epoc_time) "
        "VALUES ('music', 'me', 'old', 50)");
  }

  // at(0) throws when no item has this name, so a mistyped name fails the test and does not read
  // past the end.
  static Row stored(const char* name) {
    return query_all("SELECT address_list, address_list_epoc_time FROM data_owned WHERE name = ?",
                     {text(name)})
        .at(0);
  }

  // Returns the printed line, from which the tests tell whether the update was stored, stale or
  // without an item.
  static std::string update(const char* name, const char* pub, const char* list,
                            std::int64_t time) {
    return capture_stdout([&] { try_update_address_list(name, pub, list, time); });
  }
};

TEST_F(AddressListUpdateTest, OnlyAStrictlyNewerTimeIsStored) {
  // The stored time starts at 0, so 1 is newer and is stored. A second update at 1 is stale
  // because equal times do not count as newer, 0 is older, and 2 is stored again.
  EXPECT_EQ(update("photos", "me", "a", 1), "Update address list for name: photos\n");
  EXPECT_EQ(stored("photos"), (Row{text("a"), integer(1)}));
  EXPECT_EQ(update("photos", "me", "b", 1), "Abort insert, data is stale (too old)\n");
  EXPECT_EQ(update("photos", "me", "b", 0), "Abort insert, data is stale (too old)\n");
  EXPECT_EQ(stored("photos"), (Row{text("a"), integer(1)}));
  EXPECT_EQ(update("photos", "me", "c", 2), "Update address list for name: photos\n");
  EXPECT_EQ(stored("photos"), (Row{text("c"), integer(2)}));
  EXPECT_EQ(stored("music"), (Row{text("old"), integer(50)}));
}

TEST_F(AddressListUpdateTest, ItemIsMatchedByNameAndKey) {
  // The name exists but under another key, which gives the same message as a name that does not
  // exist.
  EXPECT_EQ(update("photos", "someone else", "x", 9),
            "Abort insert, no owned data for name: photos\n");
  EXPECT_EQ(update("nothing", "me", "x", 9), "Abort insert, no owned data for name: nothing\n");
  // A name from a peer cannot forge a line of the log or command the terminal.
  EXPECT_EQ(update("x\nUpdate address list for name: photos\x1b[2J", "me", "x", 9),
            "Abort insert, no owned data for name: x\\x0aUpdate address list for name: "
            "photos\\x1b[2J\n");
  // None of the three refused updates wrote anything: 'photos' still has its defaults.
  EXPECT_EQ(stored("photos"), (Row{std::monostate{}, integer(0)}));
  EXPECT_EQ(stored("music"), (Row{text("old"), integer(50)}));
}

TEST_F(AddressListUpdateTest, StoredTimeWithoutValue) {
  // NULL means that no time is known, so whatever time comes is accepted. Against the default 0
  // the time -5 would be stale.
  sql("UPDATE data_owned SET address_list_epoc_time = NULL WHERE name = 'photos'");
  EXPECT_EQ(update("photos", "me", "first", -5), "Update address list for name: photos\n");
  EXPECT_EQ(stored("photos"), (Row{text("first"), integer(-5)}));

  // SQLite keeps text that is no number even in a numeric column. Such a time cannot be compared,
  // so the update throws before it writes, and the old list stays.
  sql("UPDATE data_owned SET address_list_epoc_time = 'soon' WHERE name = 'photos'");
  EXPECT_THROW(try_update_address_list("photos", "me", "x", 9), FormatError);
  EXPECT_EQ(stored("photos"), (Row{text("first"), text("soon")}));
}

}  // namespace
}  // namespace trelmovane
