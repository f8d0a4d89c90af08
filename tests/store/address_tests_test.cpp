// The own-address and exclusion tests applied before a node or an address is recorded.
#include <gtest/gtest.h>

#include <string>

#include "support/node_folder.hpp"
#include "trelmovane/errors.hpp"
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

// The port 46000 matches as a number and as the text "46000", but a stray space in either the
// address or the port makes it a different address: nothing is trimmed or parsed.
TEST_F(AddressTestsTest, OwnAddressComparesIpAndPortAsText) {
  struct Case {
    const char* ip;
    Port port;
    bool mine;
  };
  const Case cases[] = {
      {"127.0.0.1", 46000, true},  {"127.0.0.1", "46000", true},   {"127.0.0.1", 46001, false},
      {"127.0.0.2", 46000, false}, {"127.0.0.1 ", "46000", false}, {"127.0.0.1", " 46000", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_my_ip_port(c.ip, c.port), c.mine) << c.ip << ":" << c.port.text();
}

TEST_F(AddressTestsTest, OwnAddressWithAPortStoredAsTextOrMissing) {
  sql("INSERT INTO configuration_string (name, value) VALUES ('port', '5000')");
  EXPECT_TRUE(is_my_ip_port("127.0.0.1", 5000));
  sql("DELETE FROM configuration_string WHERE name = 'port'; DELETE FROM configuration_int WHERE name = 'port'");
  // Starts as true so that the false below can only come from the call. The port asked for equals
  // the printed default "none", and even so a missing entry gives no match.
  bool mine = true;
  const std::string out = capture_stdout([&] { mine = is_my_ip_port("127.0.0.1", "none"); });
  EXPECT_FALSE(mine);
  EXPECT_EQ(
      out,
      "#WARNING, could not find information in config file, uses default value[ none ], entry missing= port\n");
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

TEST_F(AddressTestsTest, AddressOfAMegabyteIsCheckedAgainstEveryKindOfPattern) {
  // Backtracking engines recurse once per character on such an address, or
  // take exponential time on the nested repetition.
  const std::string address = "10." + std::string(1 << 20, '7');
  struct Case {
    const char* pattern;
    bool excluded;
  };
  // The address holds only the characters 1, 0, 7 and the dot, so the patterns that need an x or
  // an 8 must fail after trying the whole text.
  const Case cases[] = {
      {"^10\\.\\d+", true}, {"^10\\.\\d+$", true}, {"(\\d|7)+$", true},   {"^(\\d+)*x$", false},
      {"(.*)*8", false},    {"nothing", false},    {"[0-9.]{3,}$", true},
  };
  for (const Case& c : cases) {
    // Replaces the pattern instead of adding one: an earlier pattern that matches would otherwise
    // exclude the address in the later false cases. The pattern is pasted into a quoted SQL
    // literal, so it must not contain a single quote.
    sql("UPDATE configuration_string SET value = '" + std::string(c.pattern) +
        "' WHERE name = 'exclude_ip_list'");
    EXPECT_EQ(ip_on_exclude_list(address), c.excluded) << c.pattern;
  }
}

TEST_F(AddressTestsTest, InvalidPatternIsAFormatErrorNamingTheSettingAndThePattern) {
  // RE2 syntax: no backreferences, no lookaround, balanced groups.
  const char* const invalid[] = {"(", "10.(0", "(a)\\1", "(?=10)", "a{2,1}", "\\"};
  for (const char* pattern : invalid) {
    sql("UPDATE configuration_string SET value = '" + std::string(pattern) +
        "' WHERE name = 'exclude_ip_list'");
    try {
      ip_on_exclude_list("1.2.3.4");
      ADD_FAILURE() << pattern << " was accepted";
    } catch (const FormatError& error) {
      // Finding the text at position 0 makes this a prefix check, which leaves the engine's own
      // explanation after the colon free to vary.
      EXPECT_EQ(std::string(error.what())
                    .rfind("the exclude_ip_list setting \"" + std::string(pattern) +
                               "\" is not a valid regular expression (RE2 syntax): ",
                           0),
                0u)
          << error.what();
    }
  }
}

}  // namespace
}  // namespace trelmovane
