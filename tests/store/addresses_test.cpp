// Address records, address lists of owned data and the lists stored on them.
#include <gtest/gtest.h>

#include "support/node_folder.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane {
namespace {

using database_connection::query_all;
using database_query::add_address;
using database_query::get_encrypted_addresses;
using database_query::try_update_address_list;
using testing::capture_stdout;

Value text(const char* value) { return std::string(value); }
Value integer(std::int64_t value) { return value; }

class AddressRecordsTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }

  static std::vector<Row> address_rows() {
    return query_all("SELECT pubkey, ip, port, dataid, digest, encrypted_address FROM address ORDER BY id");
  }
};

TEST_F(AddressRecordsTest, RecordIsStoredInColumnOrderWithBytesAsGiven) {
  const Bytes digest{0x00, 0xff, 0x10};
  const Bytes encrypted{0x01, 0x02};
  EXPECT_EQ(capture_stdout([&] { add_address(7, "10.0.0.1", 46001, "key", digest, encrypted); }), "");
  add_address(7, "10.0.0.2", "46002", "key2", text("d"), text("e"));
  EXPECT_EQ(address_rows(),
            (std::vector<Row>{{text("key"), text("10.0.0.1"), text("46001"), integer(7), digest, encrypted},
                              {text("key2"), text("10.0.0.2"), text("46002"), integer(7), text("d"), text("e")}}));
}

TEST_F(AddressRecordsTest, ExcludedAndOwnAddressesAreDroppedSilently) {
  sql("INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', '^10\\.')");
  struct Case {
    const char* ip;
    Port port;
  };
  const Case refused[] = {{"10.1.2.3", 46000}, {"127.0.0.1", 46000}, {"127.0.0.1", "46000"}};
  for (const Case& c : refused) {
    EXPECT_EQ(capture_stdout([&] { add_address(1, c.ip, c.port, "k", text("d"), text("e")); }), "") << c.ip;
  }
  EXPECT_TRUE(address_rows().empty());

  add_address(1, "127.0.0.1", 46001, "k", text("d"), text("e"));  // another port on our ip is a peer
  EXPECT_EQ(address_rows().size(), 1u);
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
  EXPECT_TRUE(get_encrypted_addresses(1).empty());
  const Bytes first{0xaa};
  add_address(1, "10.0.0.1", 1, "k", text("d"), first);
  add_address(2, "10.0.0.2", 2, "k", text("d"), text("other item"));
  add_address(1, "10.0.0.1", 1, "k", text("d"), first);
  add_address(1, "10.0.0.3", 3, "k", text("d"), text("third"));
  EXPECT_EQ(get_encrypted_addresses(1), (std::vector<Value>{first, first, text("third")}));
  EXPECT_EQ(get_encrypted_addresses(2), (std::vector<Value>{text("other item")}));
  EXPECT_EQ(address_rows().size(), 4u);
}

class AddressListUpdateTest : public AddressRecordsTest {
 protected:
  void SetUp() override {
    AddressRecordsTest::SetUp();
    sql("INSERT INTO data_owned (name, pubkey) VALUES ('photos', 'me')");
    sql("INSERT INTO data_owned (name, pubkey, address_list, address_list_epoc_time) "
        "VALUES ('music', 'me', 'old', 50)");
  }

  static Row stored(const char* name) {
    return query_all("SELECT address_list, address_list_epoc_time FROM data_owned WHERE name = ?",
                     {text(name)})
        .at(0);
  }

  static std::string update(const char* name, const char* pub, const char* list, std::int64_t time) {
    return capture_stdout([&] { try_update_address_list(name, pub, list, time); });
  }
};

TEST_F(AddressListUpdateTest, OnlyAStrictlyNewerTimeIsStored) {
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
  EXPECT_EQ(update("photos", "someone else", "x", 9), "Abort insert, no owned data for name: photos\n");
  EXPECT_EQ(update("nothing", "me", "x", 9), "Abort insert, no owned data for name: nothing\n");
  EXPECT_EQ(stored("photos"), (Row{std::monostate{}, integer(0)}));
  EXPECT_EQ(stored("music"), (Row{text("old"), integer(50)}));
}

TEST_F(AddressListUpdateTest, StoredTimeWithoutValue) {
  sql("UPDATE data_owned SET address_list_epoc_time = NULL WHERE name = 'photos'");
  EXPECT_EQ(update("photos", "me", "first", -5), "Update address list for name: photos\n");
  EXPECT_EQ(stored("photos"), (Row{text("first"), integer(-5)}));

  sql("UPDATE data_owned SET address_list_epoc_time = 'soon' WHERE name = 'photos'");
  EXPECT_THROW(try_update_address_list("photos", "me", "x", 9), FormatError);
  EXPECT_EQ(stored("photos"), (Row{text("first"), text("soon")}));
}

}  // namespace
}  // namespace trelmovane
