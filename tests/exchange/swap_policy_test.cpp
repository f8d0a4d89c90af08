/*
 * Tests the rules by which the node accepts or refuses a partner's file in a swap. The fixture
 * writes the limits and the policy into the configuration tables and makes one file that stands
 * for the storage already used for others. A decision then goes through storage space, largest
 * file, accept-all size and policy in that order, and stops at the first that settles it. The
 * tests check the outcome at each limit and one byte past it, along with the rule named, the log
 * line and the warnings printed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "detail/warnings.hpp"
#include "exchange/log_capture.hpp"
#include "support/node_folder.hpp"
#include "trelmovane/exchange/accept_swicharoo.hpp"

namespace trelmovane {
namespace {

namespace fs = std::filesystem;
using accept_swicharoo::auto_accept_small_file_for_swicharoo;
using accept_swicharoo::do_accept_swicharoo;
using accept_swicharoo::storage_space_enough_for_swicharoo;
using testing::capture_stdout;

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

class SwapPolicyTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }
  // 0 makes the setting missing for the lookup.
  void set_integer(const std::string& name, std::int64_t value) {
    // An UPDATE changes only a row that is there, so this relies on create_database() having
    // filled in the setting.
    sql("UPDATE configuration_int SET value = " + std::to_string(value) + " WHERE name = '" + name +
        "'");
  }
  // nullptr leaves the setting out.
  void set_policy(const char* policy) {
    // Deletes first, so that repeated calls leave one row at most and nullptr leaves none. An
    // empty policy is thus a different case from no policy.
    sql("DELETE FROM configuration_string WHERE name = 'swicharoo_policy'");
    if (policy != nullptr) {
      sql("INSERT INTO configuration_string (name, value) VALUES ('swicharoo_policy', '" +
          std::string(policy) + "')");
    }
  }
  void set_shared_storage(std::int64_t size) {
    fs::create_directories("data/5");
    // Creates the file, or empties the one from an earlier case; resize_file() needs it to exist
    // and then gives it the exact size.
    std::ofstream{"data/5/blob"};
    fs::resize_file("data/5/blob", static_cast<std::uintmax_t>(size));
  }
};

TEST_F(SwapPolicyTest, DecisionTable) {
  struct Case {
    const char* label;
    const char* policy;
    std::int64_t max_storage_mb, max_file_kb, accept_all_size;
    std::int64_t shared, mine, theirs;
    bool accepted;
    const char* refusal;  // what the log says after "denied because "
  };
  constexpr std::int64_t kHugeMiB = std::int64_t{1} << 43;  // limits of 2^63 bytes
  constexpr std::int64_t kHugeKiB = std::int64_t{1} << 53;
  // Most rows pass every check but the one they are about: "full under MAX_DOUBLE" offers 1 byte
  // against 1000, so only the full storage can refuse it. In the last row ours is 2^62 bytes;
  // twice that is 2^63, which no longer fits in 64 signed bits, yet theirs, 2^63 - 1, has to be
  // accepted.
  const Case cases[] = {
      {"exactly full", "GRANT_ALL", 1, 512, 1000, kMiB - 1000, 1, 1000, true, ""},
      {"one byte over full", "GRANT_ALL", 1, 512, 1000, kMiB - 1000, 1, 1001, false, "we are full"},
      {"full under MAX_DOUBLE", "MAX_DOUBLE", 1, 512, 1000, kMiB, 1000, 1, false, "we are full"},
      {"exactly the largest file", "GRANT_ALL", 1, 512, 1000, 0, 1, 512 * 1024, true, ""},
      {"one byte over the largest file", "GRANT_ALL", 1, 512, 1000, 0, 1, 512 * 1024 + 1, false,
       "their file is too big"},
      {"too big under MAX_DOUBLE", "MAX_DOUBLE", 1, 512, 1000, 0, kMiB, 512 * 1024 + 1, false,
       "their file is too big"},
      {"exactly the accept-all size", "MAX_DOUBLE", 1, 512, 1000, 0, 1, 1000, true, ""},
      {"one byte over the accept-all size", "MAX_DOUBLE", 1, 512, 1000, 0, 1, 1001, false,
       "their file is more than twice ours"},
      {"exactly twice ours", "MAX_DOUBLE", 1, 512, 1000, 0, 2000, 4000, true, ""},
      {"one byte over twice ours", "MAX_DOUBLE", 1, 512, 1000, 0, 2000, 4001, false,
       "their file is more than twice ours"},
      {"GRANT_ALL", "GRANT_ALL", 1, 512, 1000, 0, 1, 4001, true, ""},
      {"policy in other letter case", "max_double", 1, 512, 1000, 0, 1, 4001, true, ""},
      {"unknown policy", "Grant_All", 1, 512, 1000, 0, 1, 4001, true, ""},
      {"empty policy", "", 1, 512, 1000, 0, 1, 4001, true, ""},
      {"no policy", nullptr, 1, 512, 1000, 0, 1, 4001, true, ""},
      {"no storage ceiling", "GRANT_ALL", 0, 512, 1000, 0, 1, 1, false,
       "setting max_storage_space_other_mb is missing or not a whole number"},
      {"no largest file", "GRANT_ALL", 1, 0, 1000, 0, 1, 1, false,
       "setting swicharoo_file_maxsize_kb is missing or not a whole number"},
      {"no accept-all size", "GRANT_ALL", 1, 512, 0, 0, 1, 1, false,
       "setting swicharoo_minsize_accept_all is missing or not a whole number"},
      // A 64-bit sum would wrap around to a negative total that fits.
      {"their size near the 64-bit limit", "GRANT_ALL", kHugeMiB - 1, kHugeKiB, 1000, 1, 1, kMax,
       false, "we are full"},
      {"twice ours beyond 64 bits", "MAX_DOUBLE", kHugeMiB, kHugeKiB, 1000, 0, kMax / 2 + 1, kMax,
       true, ""},
  };
  for (const Case& c : cases) {
    set_policy(c.policy);
    set_integer("max_storage_space_other_mb", c.max_storage_mb);
    set_integer("swicharoo_file_maxsize_kb", c.max_file_kb);
    set_integer("swicharoo_minsize_accept_all", c.accept_all_size);
    set_shared_storage(c.shared);
    for (const bool logging : {true, false}) {
      testing::LogCapture log;
      // Starts as the opposite of what is expected, so that a call that never assigned it fails.
      bool accepted = !c.accepted;
      capture_stdout([&] { accepted = do_accept_swicharoo(c.mine, c.theirs, logging); });
      EXPECT_EQ(accepted, c.accepted) << c.label;
      // Only a refusal with logging on writes a line; an acceptance leaves the log empty either
      // way.
      const std::string expected_log =
          logging && !c.accepted
              ? std::string("info Listener: Swicharoo denied because ") + c.refusal + "\n"
              : "";
      EXPECT_EQ(log.lines(), expected_log)
          << c.label << (logging ? " (logging)" : " (not logging)");
    }
  }
}

// A limit stored as a text that is no number is as unusable as a missing one:
// the swap is refused with that reason, not ended by an error.
TEST_F(SwapPolicyTest, ALimitThatIsNoNumberRefusesAsAMissingOne) {
  for (const char* setting : {"max_storage_space_other_mb", "swicharoo_file_maxsize_kb",
                              "swicharoo_minsize_accept_all"}) {
    SCOPED_TRACE(setting);
    // SQLite lets a column declared as a number hold text that doesn't convert, so 'lots' is
    // stored as it stands.
    sql("UPDATE configuration_int SET value = 'lots' WHERE name = '" + std::string(setting) + "'");
    testing::LogCapture log;
    bool accepted = true;
    EXPECT_EQ(capture_stdout([&] { accepted = do_accept_swicharoo(1, 1, true); }),
              "#WARNING, the setting \"" + std::string(setting) +
                  "\" of configuration_int cannot be read: setting value \"lots\" is not a "
                  "whole number\n");
    EXPECT_FALSE(accepted);
    EXPECT_EQ(log.lines(), "info Listener: Swicharoo denied because setting " +
                               std::string(setting) + " is missing or not a whole number\n");
    // Makes the setting usable again, so that in the next round only one is unreadable and the
    // reason can name no other.
    set_integer(setting, 1000);
  }
}

TEST_F(SwapPolicyTest, DecisionNamesTheRuleThatDecidedAndTheNumbersCompared) {
  using accept_swicharoo::SwapRule;
  struct Case {
    const char* label;
    const char* policy;
    std::int64_t max_storage_mb, max_file_kb, accept_all_size;
    std::int64_t mine, theirs;
    bool accepted;
    SwapRule rule;
  };
  // With 100 bytes already stored, kMiB - 100 fills the ceiling exactly and kMiB - 99 is one byte
  // over; the largest file is set to 2048 KiB there so that it doesn't interfere. Both rows about
  // twice ours name the same rule, because a rule can decide either way: only `accepted` tells
  // them apart.
  const Case cases[] = {
      {"exactly full", "GRANT_ALL", 1, 2048, 1000, 1, kMiB - 100, true, SwapRule::grant_all},
      {"one byte over full", "GRANT_ALL", 1, 2048, 1000, 1, kMiB - 99, false,
       SwapRule::storage_ceiling},
      {"one byte over the largest file", "GRANT_ALL", 1, 1, 1000, 1, 1025, false,
       SwapRule::largest_file},
      {"exactly the accept-all size", "MAX_DOUBLE", 1, 512, 1000, 1, 1000, true,
       SwapRule::accept_all_size},
      {"exactly twice ours", "MAX_DOUBLE", 1, 512, 1000, 2000, 4000, true,
       SwapRule::at_most_twice_ours},
      {"one byte over twice ours", "MAX_DOUBLE", 1, 512, 1000, 2000, 4001, false,
       SwapRule::at_most_twice_ours},
      {"another policy", "Grant_All", 1, 512, 1000, 1, 4001, true, SwapRule::other_policy},
      {"no largest file", "GRANT_ALL", 1, 0, 1000, 1, 1, false, SwapRule::missing_setting},
  };
  set_shared_storage(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    set_policy(c.policy);
    set_integer("max_storage_space_other_mb", c.max_storage_mb);
    set_integer("swicharoo_file_maxsize_kb", c.max_file_kb);
    set_integer("swicharoo_minsize_accept_all", c.accept_all_size);
    accept_swicharoo::SwapDecision decision;
    const std::string decided =
        capture_stdout([&] { decision = accept_swicharoo::decide_swicharoo(c.mine, c.theirs); });
    EXPECT_EQ(decision.accepted, c.accepted);
    EXPECT_EQ(decision.rule, c.rule);
    // Expected in the row without a largest file too, so the storage has to be measured before
    // that setting is found missing.
    EXPECT_EQ(decision.shared_storage, 100);
    // The setting is in MiB, the decision gives bytes.
    EXPECT_EQ(decision.storage_ceiling, c.max_storage_mb * kMiB);
    // The same settings are read, with the same warnings, as by the decision
    // that the listener takes.
    bool accepted = !c.accepted;
    EXPECT_EQ(capture_stdout([&] { accepted = do_accept_swicharoo(c.mine, c.theirs, false); }),
              decided);
    EXPECT_EQ(accepted, c.accepted);
  }
}

TEST_F(SwapPolicyTest, DecisionLeavesTheFiguresOfChecksNotReachedUnread) {
  // 1 KiB is 1024 bytes, so an offer of 1025 is refused at the second check, and the accept-all
  // size and the policy stay unread.
  set_integer("swicharoo_file_maxsize_kb", 1);
  set_policy("MAX_DOUBLE");
  const accept_swicharoo::SwapDecision too_big = accept_swicharoo::decide_swicharoo(1, 1025);
  EXPECT_EQ(too_big.largest_file, 1024);
  EXPECT_EQ(too_big.accept_all_size, std::nullopt);
  EXPECT_FALSE(too_big.policy_read);

  set_integer("swicharoo_file_maxsize_kb", 512);
  // 500000 bytes stay below the 524288 of 512 KiB, so the decision gets past the largest file and
  // goes on to the policy.
  const accept_swicharoo::SwapDecision twice = accept_swicharoo::decide_swicharoo(10, 1000000 / 2);
  EXPECT_TRUE(twice.policy_read);
  EXPECT_EQ(twice.policy, "MAX_DOUBLE");
  EXPECT_EQ(twice.my_file_size, 10);
  EXPECT_EQ(twice.their_file_size, 500000);

  // The space ceiling is the first setting needed, so without it the decision ends before
  // measuring anything.
  set_integer("max_storage_space_other_mb", 0);
  const std::string out = capture_stdout([&] {
    const accept_swicharoo::SwapDecision missing = accept_swicharoo::decide_swicharoo(1, 1);
    EXPECT_EQ(missing.rule, accept_swicharoo::SwapRule::missing_setting);
    EXPECT_EQ(missing.missing_setting, "max_storage_space_other_mb");
    EXPECT_EQ(missing.shared_storage, std::nullopt);  // the data folder is not walked
  });
  EXPECT_NE(out.find("entry missing= max_storage_space_other_mb"), std::string::npos) << out;
}

// The settings lookup's warnings are printed as they are met and kept, in
// the same order, in the records that the lookups made. Kept quiet on one
// thread, they are not printed there, and only there.
TEST_F(SwapPolicyTest, WarningsArePrintedAndKeptInTheRecords) {
  // Two limits are missing on purpose: reading all the limits meets both, while a decision stops
  // at the first.
  set_integer("max_storage_space_other_mb", 0);
  set_integer("swicharoo_minsize_accept_all", 0);
  // Rebuilds the printed text from the kept warnings, one per line, so that both can be compared
  // as a whole, order included.
  const auto lines = [](const std::vector<std::string>& warnings) {
    std::string text;
    for (const std::string& warning : warnings) text += warning + '\n';
    return text;
  };

  accept_swicharoo::SwapLimits limits;
  const std::string printed = capture_stdout([&] { limits = accept_swicharoo::get_swap_limits(); });
  ASSERT_EQ(limits.warnings.size(), 2u);
  EXPECT_NE(limits.warnings[0].find("entry missing= max_storage_space_other_mb"),
            std::string::npos);
  EXPECT_NE(limits.warnings[1].find("entry missing= swicharoo_minsize_accept_all"),
            std::string::npos);
  EXPECT_EQ(printed, lines(limits.warnings));

  accept_swicharoo::SwapDecision decision;
  const std::string decided =
      capture_stdout([&] { decision = accept_swicharoo::decide_swicharoo(1, 1); });
  EXPECT_EQ(decided, lines(decision.warnings));
  // The decision ended at the missing space ceiling and never looked up the accept-all size, so it
  // holds only the first of the two warnings.
  EXPECT_EQ(decision.warnings, std::vector<std::string>{limits.warnings[0]});

  std::vector<std::string> other_thread;
  const std::string quiet = capture_stdout([&] {
    // Holds for this thread until the end of the lambda: the lookup below keeps its warnings but
    // prints none, while the new thread prints its own.
    const detail::QuietWarnings quiet_here;
    limits = accept_swicharoo::get_swap_limits();
    // Joined at once, so that the thread's output falls within the capture and `other_thread` is
    // complete before it is read.
    std::thread([&] { other_thread = accept_swicharoo::get_swap_limits().warnings; }).join();
  });
  EXPECT_EQ(limits.warnings.size(), 2u);
  EXPECT_EQ(quiet, lines(other_thread));
  EXPECT_EQ(other_thread, limits.warnings);
}

TEST_F(SwapPolicyTest, DefaultSettingsGrantEveryFileWithinTheLimits) {
  // 3 MiB in use leave 16384 - 3 MiB of the default ceiling: exactly that much still fits, one
  // byte more does not. The largest file is 64 MiB by default.
  set_shared_storage(3 * kMiB);
  std::string out = capture_stdout([] {
    EXPECT_TRUE(do_accept_swicharoo(1, 64 * kMiB));
    EXPECT_FALSE(do_accept_swicharoo(1, 64 * kMiB + 1, false));
    EXPECT_TRUE(storage_space_enough_for_swicharoo(16384 * kMiB - 3 * kMiB));
    EXPECT_FALSE(storage_space_enough_for_swicharoo(16384 * kMiB - 3 * kMiB + 1));
  });
  // Every setting has a default in a new database, so no lookup may warn.
  EXPECT_EQ(out, "");
}

TEST_F(SwapPolicyTest, AutomaticAcceptanceLooksThePolicyUpOnlyForLargerFiles) {
  set_integer("swicharoo_minsize_accept_all", 1000);
  set_policy(nullptr);
  // The policy is missing, so a lookup would print a warning; the empty output shows that at the
  // accept-all size none is made.
  EXPECT_EQ(capture_stdout([] { EXPECT_TRUE(auto_accept_small_file_for_swicharoo(1000)); }), "");
  // One byte more needs the policy. Without one there is no automatic acceptance, although
  // do_accept_swicharoo() accepts such a file when no policy is set.
  EXPECT_EQ(capture_stdout([] { EXPECT_FALSE(auto_accept_small_file_for_swicharoo(1001)); }),
            "#WARNING, could not find information in config file, uses default value[ none ], "
            "entry missing= swicharoo_policy\n");
  set_policy("GRANT_ALL");
  EXPECT_TRUE(auto_accept_small_file_for_swicharoo(1001));
}

// A missing limit is not a limit of zero: a file of 0 bytes would satisfy that, yet it is refused.
TEST_F(SwapPolicyTest, MissingLimitsAreNeverMet) {
  set_integer("max_storage_space_other_mb", 0);
  set_integer("swicharoo_minsize_accept_all", 0);
  capture_stdout([] {
    EXPECT_FALSE(storage_space_enough_for_swicharoo(0));
    EXPECT_FALSE(auto_accept_small_file_for_swicharoo(0));
  });
}

TEST_F(SwapPolicyTest, NumericSettingsStoredAsTextAreReadAsNumbers) {
  // The text entry takes precedence over the one in configuration_int, whose default of 64 MiB
  // would let 2049 bytes pass; 2 KiB are 2048 bytes.
  sql("INSERT INTO configuration_string (name, value) VALUES ('swicharoo_file_maxsize_kb', '2')");
  capture_stdout([] {
    EXPECT_TRUE(do_accept_swicharoo(1, 2048, false));
    EXPECT_FALSE(do_accept_swicharoo(1, 2049, false));
  });
  // A text entry that can't be read makes the setting unusable, with no return to the number in
  // configuration_int.
  sql("UPDATE configuration_string SET value = 'lots' WHERE name = 'swicharoo_file_maxsize_kb'");
  testing::LogCapture log;
  capture_stdout([] { EXPECT_FALSE(do_accept_swicharoo(1, 1)); });
  EXPECT_EQ(log.lines(),
            "info Listener: Swicharoo denied because setting swicharoo_file_maxsize_kb is missing "
            "or not a "
            "whole number\n");
}

}  // namespace
}  // namespace trelmovane
