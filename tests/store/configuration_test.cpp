/*
 * Checks how a named setting is found and turned into a usable value. A lookup asks the text table
 * first, then the integer table, and last falls back to the caller's default with a printed
 * warning. The integer form builds on this and gives no value where the setting is missing or is
 * no whole number. The tests write rows straight into the two tables and compare both the result
 * and the output, so the exact wording of the warnings counts. The conversion rules are also
 * tested directly, without a database.
 */
#include "trelmovane/store/configuration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "store/values.hpp"
#include "support/node_folder.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/store/database_connection.hpp"

namespace trelmovane {
namespace {

using configuration::get_configuration_value;
using configuration::SettingValue;
using testing::capture_stdout;
using testing::NodeFolderTest;

class ConfigurationTest : public NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }
  // The value and what the lookup printed.
  std::pair<SettingValue, std::string> lookup(const char* name, SettingValue fallback = {}) {
    // Assigned inside the lambda because capture_stdout returns the printed text, not the value.
    // The two go back together so that a test can check either or both.
    SettingValue value;
    const std::string out =
        capture_stdout([&] { value = get_configuration_value(name, fallback); });
    return {value, out};
  }
};

TEST_F(ConfigurationTest, DefaultsAreReadFromTheirTables) {
  // The port comes back as an integer and the ip as text: the kind of the value follows the table
  // that holds it.
  EXPECT_EQ(lookup("port"), (std::pair<SettingValue, std::string>{std::int64_t{46000}, ""}));
  EXPECT_EQ(lookup("ip"), (std::pair<SettingValue, std::string>{std::string("127.0.0.1"), ""}));
  EXPECT_EQ(lookup("swicharoo_policy").first, SettingValue{std::string("GRANT_ALL")});
}

TEST_F(ConfigurationTest, MissingSettingsPrintTheWarningAndGiveTheDefault) {
  sql("UPDATE configuration_int SET value = 0 WHERE name = 'max_simultaneous_connections'");
  struct Case {
    const char* name;
    SettingValue fallback;
    const char* shown;
  };
  const Case cases[] = {
      {"max_simultaneous_connections", {}, "none"},  // an integer 0 counts as missing
      {"port_of_nothing", std::int64_t{5}, "5"},
      {"nothing_at_all", std::string("x"), "x"},
  };
  for (const Case& c : cases) {
    // An empty fallback is returned as it is and shown as "none" in the warning.
    const auto [value, out] = lookup(c.name, c.fallback);
    EXPECT_EQ(value, c.fallback) << c.name;
    EXPECT_EQ(
        out,
        std::string("#WARNING, could not find information in config file, uses default value[ ") +
            c.shown + " ], entry missing= " + c.name + "\n");
  }
}

TEST_F(ConfigurationTest, TextWinsOverIntegerUnlessItIsEmpty) {
  sql("INSERT INTO configuration_string (name, value) VALUES ('port', '1234')");
  EXPECT_EQ(lookup("port").first, SettingValue{std::string("1234")});
  // Empty text counts as no entry, so the lookup goes on to the integer table and finds 46000.
  sql("UPDATE configuration_string SET value = '' WHERE name = 'port'");
  EXPECT_EQ(lookup("port").first, SettingValue{std::int64_t{46000}});
  // The text "0" is a value, unlike the integer 0, which counts as missing.
  sql("UPDATE configuration_string SET value = '0' WHERE name = 'port'");
  EXPECT_EQ(lookup("port").first, SettingValue{std::string("0")});
}

TEST_F(ConfigurationTest, IntegerTableValuesAreConvertedToIntegers) {
  struct Case {
    const char* stored;
    SettingValue expected;
  };
  // Spaces around a number are ignored and reals are cut towards zero, so 2.9 gives 2 and -2.9
  // gives -2, not -3. Empty text and NULL count as missing and give the empty default.
  const Case cases[] = {
      {"'77'", std::int64_t{77}}, {"' -8 '", std::int64_t{-8}}, {"2.9", std::int64_t{2}},
      {"-2.9", std::int64_t{-2}}, {"''", SettingValue{}},       {"NULL", SettingValue{}},
  };
  for (const Case& c : cases) {
    sql(std::string("DELETE FROM configuration_int WHERE name = 'v'; "
                    "INSERT INTO configuration_int (name, value) VALUES ('v', ") +
        c.stored + ")");
    EXPECT_EQ(lookup("v").first, c.expected) << c.stored;
  }
  sql("INSERT INTO configuration_int (name, value) VALUES ('bad', 'abc')");
  // The plain lookup throws on a text that is no number. get_integer_setting, tested below, turns
  // the same condition into a warning and no value.
  EXPECT_THROW(get_configuration_value("bad"), FormatError);
}

TEST_F(ConfigurationTest, IntegerSettingsTakeOnlyWholeNumbersFromText) {
  struct Case {
    const char* stored;  // SQL literal put in configuration_string
    std::optional<std::int64_t> expected;
  };
  // Text must be a whole number that fits in 64 bits. '1.5' is not cut to 1 as a stored real would
  // be, and twenty nines exceed the largest value, about 9.22e18. An unusable text gives no value,
  // although configuration_int still holds 46000. '0' is kept as a number.
  const Case cases[] = {
      {"' 12 '", 12},
      {"'0'", 0},
      {"'-7'", -7},
      {"'lots'", std::nullopt},
      {"'1.5'", std::nullopt},
      {"'99999999999999999999'", std::nullopt},
  };
  for (const Case& c : cases) {
    sql("DELETE FROM configuration_string WHERE name = 'port'");
    sql(std::string("INSERT INTO configuration_string (name, value) VALUES ('port', ") + c.stored +
        ")");
    EXPECT_EQ(configuration::get_integer_setting("port"), c.expected) << c.stored;
  }
  sql("DELETE FROM configuration_string WHERE name = 'port'");
  EXPECT_EQ(configuration::get_integer_setting("port"), 46000);
  // Starts at 1 so that the check for no value proves that the call assigned it.
  std::optional<std::int64_t> missing = 1;
  EXPECT_EQ(capture_stdout([&] { missing = configuration::get_integer_setting("nothing"); }),
            "#WARNING, could not find information in config file, uses default value[ none ], "
            "entry missing= nothing\n");
  EXPECT_EQ(missing, std::nullopt);

  // A text in configuration_int that is no number counts as missing, with a
  // warning that names the setting and quotes the value escaped.
  sql("UPDATE configuration_int SET value = 'a' || char(27) || '[2J' WHERE name = 'port'");
  // Starts with a value for the same reason as above. The escape character, code 27, must appear
  // as \x1b in the warning so that it does not act on the terminal.
  std::optional<std::int64_t> unusable = 1;
  EXPECT_EQ(capture_stdout([&] { unusable = configuration::get_integer_setting("port"); }),
            "#WARNING, the setting \"port\" of configuration_int cannot be read: setting value "
            "\"a\\x1b[2J\" is not a whole number\n");
  EXPECT_EQ(unusable, std::nullopt);
}

// Uses the plain folder fixture, which creates no database. A single setting then gives its
// default without a warning, whereas the exclude list ends the process with a message.
TEST_F(NodeFolderTest, WithoutADatabaseTheLookupGivesTheDefaultSilently) {
  SettingValue value;
  EXPECT_EQ(capture_stdout([&] { value = get_configuration_value("port", std::int64_t{9}); }), "");
  EXPECT_EQ(value, SettingValue{std::int64_t{9}});
  EXPECT_FALSE(database_connection::database_exists());
  EXPECT_EXIT_PRINTING(configuration::get_exclude_ip_list(), -2, "The database does not exist");
}

TEST_F(ConfigurationTest, ExcludeListHoldsEveryPatternInOrder) {
  sql("INSERT INTO configuration_string (name, value) VALUES ('exclude_ip_list', '^10\\.')");
  // "nothing" comes from the freshly created database. The added pattern joins it and does not
  // replace it.
  EXPECT_EQ(configuration::get_exclude_ip_list(), (std::vector<std::string>{"nothing", "^10\\."}));
}

TEST(SettingConversion, AcceptsWholeNumbersOnly) {
  // A leading plus sign is accepted, bytes are read as text, and the real 1e18 is exact and within
  // range.
  EXPECT_EQ(detail::setting_to_integer(std::string("+12")), 12);
  EXPECT_EQ(detail::setting_to_integer(Bytes{'4', '2'}), 42);
  EXPECT_EQ(detail::setting_to_integer(1e18), 1000000000000000000);
  // Unlike the lookup, which treats empty values as missing, the conversion itself refuses empty
  // text and a Value without content. 1e19 is a whole number but exceeds the 64-bit range.
  for (const Value& bad :
       {Value{std::string("1.5")}, Value{std::string("")}, Value{std::string("1 2")},
        Value{std::string("99999999999999999999")}, Value{1e19}, Value{}}) {
    EXPECT_THROW(detail::setting_to_integer(bad), FormatError);
  }
}

TEST(SettingConversion, RealsConvertOverTheWholeIntegerRange) {
  // 2^63 is exact as a double, but the largest 64-bit integer, 2^63 - 1, is not. The upper bound
  // must therefore be tested as "less than 2^63", while -2^63 itself is allowed.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  EXPECT_EQ(detail::setting_to_integer(-kTwoTo63), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(detail::setting_to_integer(-2.9), -2);
  // Doubles just below 2^63 are 1024 apart, so the largest one that fits is 2^63 - 1024.
  EXPECT_EQ(detail::setting_to_integer(std::nextafter(kTwoTo63, 0.0)), 9223372036854774784);
  // The first two lie just outside the range on either side; the second is -2^63 - 2048. NaN
  // compares false with everything, so a range check must be written in a way that refuses it.
  // Casting such values to an integer is undefined behaviour in C++.
  for (const double bad :
       {kTwoTo63, std::nextafter(-kTwoTo63, -1e300), std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(detail::setting_to_integer(bad), FormatError) << bad;
  }
}

}  // namespace
}  // namespace trelmovane
