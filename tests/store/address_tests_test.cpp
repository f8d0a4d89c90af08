// The own-address and exclusion tests applied before a node or an address is recorded.
#include <gtest/gtest.h>

#include <regex>

#include "support/node_folder.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane {
namespace {

using database_query::ip_on_exclude_list;
using database_query::is_my_ip_port;
using testing::capture_stdout;

class AddressTestsTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }
};

TEST_F(AddressTestsTest, OwnAddressComparesIpAndPortAsText) {
  struct Case {
    const char* ip;
    Port port;
    bool mine;
  };
  const Case cases[] = {
      {"127.0.0.1", 46000, true},       {"127.0.0.1", "46000", true},
      {"127.0.0.1", 46001, false},      {"127.0.0.2", 46000, false},
      {"127.0.0.1 ", "46000", false},   {"127.0.0.1", " 46000", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_my_ip_port(c.ip, c.port), c.mine) << c.ip << ":" << c.port.text();
}

TEST_F(AddressTestsTest, OwnAddressWithAPortStoredAsTextOrMissing) {
  sql("INSERT INTO configuration_string (name, value) VALUES ('port', '5000')");
  EXPECT_TRUE(is_my_ip_port("127.0.0.1", 5000));
  sql("DELETE FROM configuration_string WHERE name = 'port'; DELETE FROM configuration_int WHERE name = 'port'");
  bool mine = true;
  const std::string out = capture_stdout([&] { mine = is_my_ip_port("127.0.0.1", "none"); });
  EXPECT_FALSE(mine);
  EXPECT_EQ(out, "#WARNING, could not find information in config file, uses default value[ none ], entry missing= port\n");
}

TEST_F(AddressTestsTest, ExclusionPatternsAreSearchedInOrder) {
  EXPECT_FALSE(ip_on_exclude_list("10.0.0.1"));  // the default "nothing" excludes no address
  EXPECT_TRUE(ip_on_exclude_list("nothing-at-all"));
  sql("INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', '^10\\.')");
  EXPECT_TRUE(ip_on_exclude_list("10.0.0.1"));
  EXPECT_FALSE(ip_on_exclude_list("110.0.0.1"));
  EXPECT_TRUE(ip_on_exclude_list("1.10.0.1") == false);
  sql("INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', '')");
  EXPECT_TRUE(ip_on_exclude_list("8.8.8.8"));  // the empty pattern matches everywhere
}

TEST_F(AddressTestsTest, InvalidPatternIsAnError) {
  sql("UPDATE configuration_string SET value = '(' WHERE name = 'exclude_ip_list'");
  EXPECT_THROW(ip_on_exclude_list("1.2.3.4"), std::regex_error);
}

}  // namespace
}  // namespace trelmovane
