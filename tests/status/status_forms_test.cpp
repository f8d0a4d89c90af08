// The status command's health, swap, JSON and metrics forms, on a node made by
// setup and filled through the database.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "status/status_fixture.hpp"
#include "support/system.hpp"

namespace trelmovane {
namespace {

using nlohmann::json;

// Runs the status command on a prepared node and compares its exit status, standard output and
// standard error with exact figures. SetUp builds the node with the setup command; fill_node, the
// setting helpers or plain SQL then give it content, and status() or status_json() runs one form
// and hands back its answer. Rows refer to one another by the ids SQLite gives out in order of
// insertion, so the order of the inserts matters. In some tests the cases build on the changes
// made by the cases before them.
class StatusFormsTest : public StatusTest {
 protected:
  // The base class goes first: it copies the status command into the folder. A fatal failure in
  // make_node keeps the framework from running the test body.
  void SetUp() override {
    StatusTest::SetUp();
    make_node();
  }
  // Parses standard output alone, so warnings on standard error do not disturb it. A wrong status
  // is noted and the test goes on; output that is not JSON makes parse throw, which fails the
  // test.
  json status_json(const std::string& arguments, int expected_status = 0) {
    const CommandResult result = status(arguments);
    EXPECT_EQ(result.status, expected_status) << result.err;
    return json::parse(result.out);
  }
  // Two owned items: report (wants 3; fingers 1 and 3 at version 2, finger 2
  // stale at 1, finger 3 on a node that never answered) and lonely (wants
  // 1, no finger, no file).
  void fill_node() {
    // The tables are empty, so the items get ids 1 and 2 and the nodes 1 to 3, and the finger rows
    // name them by these numbers. Node 1 has one success in three tries, node 2 was never tried,
    // and node 3 failed both of its tries.
    sql("INSERT INTO data_owned (name, originalfilename, data_version, wanted_fingers, key) "
        "VALUES ('report', 'report.pdf', 2, 3, 'k'), ('lonely', 'notes', 1, 1, 'k');"
        "INSERT INTO data_shared (name, pubkey) VALUES ('a', 'k1');"
        "INSERT INTO node (ip, port, pubkey, connection_tries, connection_fails) VALUES "
        "('198.51.100.7', '46001', 'n1', 3, 2), ('198.51.100.8', '46002', 'n2', 0, 0),"
        "('198.51.100.9', '46003', 'n3', 2, 2);"
        "INSERT INTO finger (nodeid, dataid, data_version, connection_tries, connection_fails) "
        "VALUES (1, 1, 2, 3, 1), (2, 1, 1, 0, 0), (3, 1, 2, 2, 2);");
    // 1536 bytes is 1.5 times 1024, which gives the expected text "1.5 KiloBytes".
    write_bytes("data/local/report.aes", 1536);
    write_bytes("data/1/a", 2048);
  }
  void set_setting(const std::string& name, std::int64_t value) {
    // UPDATE changes an existing row and does nothing if there is none; it relies on setup having
    // inserted the default settings.
    sql("UPDATE configuration_int SET value = " + std::to_string(value) + " WHERE name = '" + name +
        "'");
  }
  void set_policy(const std::string& policy) {
    sql("UPDATE configuration_string SET value = '" + policy + "' WHERE name = 'swicharoo_policy'");
  }
};

TEST_F(StatusFormsTest, HealthEndsWithOneWhenAnItemLacksCopies) {
  // A node without items lacks nothing, so the status is 0.
  const CommandResult empty = status("health");
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "0 of 0 items have fewer copies than wanted\n");

  fill_node();
  const CommandResult lacking = status("health");
  EXPECT_EQ(lacking.status, 1) << lacking.err;
  // Copies are the fingers at the highest version any finger of the item holds: for report that is
  // 2, held by fingers 1 and 3, so 2 of 3. Finger 3 counts although its node never answered.
  // Without fingers the highest version is shown as 0, whatever version the item itself has.
  EXPECT_EQ(lacking.out,
            "[report] copies: 2/3 LACKING  version 2 held by: 1 3  stale: 2  never answered: 3  "
            "file: 1.5 KiloBytes\n"
            "[lonely] copies: 0/1 LACKING  version 0 held by: none  stale: none  never "
            "answered: none  file: missing\n"
            "2 of 2 items have fewer copies than wanted\n");

  struct Case {
    const char* label;
    const char* statements;
    int status;
    std::int64_t lacking;
  };
  // The cases share one database and each adds to the changes before it. First report wants 2 and
  // has 2, so lonely alone lacks; then lonely wants 0 and nothing lacks. Next report wants 3 and
  // gets another finger at version 1, which leaves it at 2 copies. Last its wanted number becomes
  // a text, and the count returns to 0. Reordering the cases changes the expected numbers.
  const Case cases[] = {
      {"one item still lacking", "UPDATE data_owned SET wanted_fingers = 2 WHERE id = 1", 1, 1},
      {"every item has its copies", "UPDATE data_owned SET wanted_fingers = 0 WHERE id = 2", 0, 0},
      {"a third copy at an older version does not count",
       "UPDATE data_owned SET wanted_fingers = 3 WHERE id = 1;"
       "INSERT INTO finger (nodeid, dataid, data_version) VALUES (2, 1, 1)",
       1, 1},
      {"a wanted number that is no number lacks nothing",
       "UPDATE data_owned SET wanted_fingers = 'many' WHERE id = 1", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    sql(c.statements);
    const json document = status_json("health --json", c.status);
    EXPECT_EQ(document["lacking_count"], c.lacking);
    // The text form has to end with the same status as the JSON form.
    EXPECT_EQ(status("health").status, c.status);
  }
}

TEST_F(StatusFormsTest, HealthJsonGivesEveryFigureOfEachItem) {
  fill_node();
  const json document = status_json("health --json", 1);
  EXPECT_EQ(document["item_count"], 2);
  EXPECT_EQ(document["lacking_count"], 2);
  const json& report = document["items"][0];
  EXPECT_EQ(report["id"], 1);
  EXPECT_EQ(report["name"], "report");
  EXPECT_EQ(report["data_version"], 2);
  EXPECT_EQ(report["wanted_fingers"], 3);
  EXPECT_EQ(report["highest_version"], 2);
  EXPECT_EQ(report["copies"], 2);
  EXPECT_EQ(report["lacks_copies"], true);
  // The numbers in these three lists are finger ids. A finger can stand in two of them: finger 3
  // holds the current version and is unanswered as well.
  EXPECT_EQ(report["current_fingers"], json({1, 3}));
  EXPECT_EQ(report["stale_fingers"], json({2}));
  EXPECT_EQ(report["unanswered_fingers"], json({3}));
  EXPECT_EQ(report["file_exists"], true);
  EXPECT_EQ(report["file_size"], 1536);
  EXPECT_EQ(report["file_size_text"], "1.5 KiloBytes");
  const json& lonely = document["items"][1];
  EXPECT_EQ(lonely["name"], "lonely");
  EXPECT_EQ(lonely["copies"], 0);
  EXPECT_EQ(lonely["current_fingers"], json::array());
  EXPECT_EQ(lonely["file_exists"], false);
  // A missing file has the size null, which keeps it apart from an existing empty file.
  EXPECT_TRUE(lonely["file_size"].is_null());
}

TEST_F(StatusFormsTest, OverviewAndFingersJsonMatchTheDatabase) {
  fill_node();
  const json overview = status_json("--json");
  ASSERT_EQ(overview["owned"].size(), 2u);
  const json& report = overview["owned"][0];
  EXPECT_EQ(report["id"], 1);
  EXPECT_EQ(report["name"], "report");
  EXPECT_EQ(report["originalfilename"], "report.pdf");
  EXPECT_EQ(report["data_version"], 2);
  EXPECT_EQ(report["wanted_fingers"], 3);
  // Counts the fingers at the highest version, 1 and 3, and not the three finger rows.
  EXPECT_EQ(report["fingers"], 2);
  EXPECT_EQ(report["size"], 1536);
  EXPECT_EQ(report["size_text"], "1.5 KiloBytes");
  EXPECT_EQ(report["file_exists"], true);
  EXPECT_EQ(overview["owned"][1]["file_exists"], false);
  // nlohmann::json reads a braced list of pairs that each start with a string as an object, so
  // this compares three named members.
  EXPECT_EQ(overview["shared"], json({{"count", 1}, {"size", 2048}, {"size_text", "2 KiloBytes"}}));
  const json& nodes = overview["nodes"];
  // The three nodes fall into one group each: node 1 is good, node 2 with no tries is new, node 3
  // with two fails in two tries never connected.
  EXPECT_EQ(nodes["good"], 1);
  EXPECT_EQ(nodes["new_or_bad"], 1);
  EXPECT_EQ(nodes["never_connected"], 1);
  ASSERT_EQ(nodes["good_nodes"].size(), 1u);
  EXPECT_EQ(nodes["good_nodes"][0], json({{"ip", "198.51.100.7"},
                                          {"port", "46001"},
                                          {"tries", 3},
                                          {"fails", 2},
                                          {"success_percent", 33.33}}));

  const json fingers = status_json("fingers report --json");
  EXPECT_EQ(fingers["name"], "report");
  ASSERT_EQ(fingers["fingers"].size(), 3u);
  // Two successes in three tries are 66 here, a whole number with the fraction dropped, while the
  // overview gives a node's share with two decimals, as in 33.33 for one in three.
  EXPECT_EQ(fingers["fingers"][0], json({{"id", 1},
                                         {"nodeid", 1},
                                         {"data_version", 2},
                                         {"tries", 3},
                                         {"fails", 1},
                                         {"success_percent", 66},
                                         {"last_connection", 0}}));
  // Finger 2 has no tries, so there is no share to compute and the value is null, not 0.
  EXPECT_TRUE(fingers["fingers"][1]["success_percent"].is_null());

  // The option may stand before the form's name. An unknown item leaves standard output empty, so
  // a caller that parses it gets no half document.
  const CommandResult unknown = status("--json fingers nothing");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Unknown data: nothing\n");
}

TEST_F(StatusFormsTest, GoodNodesAreListedAllInIdOrderAcrossReadPages) {
  // More good nodes than one read takes, between nodes of the other groups.
  constexpr int kGood = 2057;
  // Multiples of 5 get no tries, other multiples of 7 get two tries and two fails, and the rest
  // get three tries and one fail, which makes them good. The port repeats the number i, so a port
  // list shows both which nodes were printed and in what order.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO node (ip, port, pubkey, connection_tries, connection_fails) "
      "SELECT '10.0.' || (i / 256) || '.' || (i % 256), i, 'k' || i, "
      "CASE WHEN i % 5 = 0 THEN 0 WHEN i % 7 = 0 THEN 2 ELSE 3 END, "
      "CASE WHEN i % 7 = 0 THEN 2 ELSE 1 END FROM n");
  std::vector<std::string> ports;
  for (int i = 1; i <= 3000; ++i) {
    if (i % 5 != 0 && i % 7 != 0) ports.push_back(std::to_string(i));
  }
  // Of 3000 numbers 600 are multiples of 5, 428 of 7 and 85 of both: 3000 - 600 - 428 + 85 = 2057.
  ASSERT_EQ(ports.size(), static_cast<std::size_t>(kGood));

  const CommandResult text = status();
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("Good nodes: " + std::to_string(kGood) + "  ("), std::string::npos);
  std::vector<std::string> listed;
  std::istringstream lines(text.out);
  for (std::string line; std::getline(lines, line);) {
    // "Node: address=<ip>:<port> tries/fails: ..."
    if (line.rfind("Node: address=", 0) != 0) continue;
    const std::string address = line.substr(14, line.find(' ', 14) - 14);
    listed.push_back(address.substr(address.rfind(':') + 1));
  }
  EXPECT_EQ(listed, ports);

  // The document is written in pieces, laid out as one dump of it would be.
  const CommandResult document = status("--json");
  ASSERT_EQ(document.status, 0) << document.err;
  const json overview = json::parse(document.out);
  // Parsing and dumping again gives sorted keys and an indent of two. Equality byte for byte
  // therefore checks the order of members, the commas and the line breaks where the pieces meet,
  // which a comparison of parsed values would not see.
  EXPECT_EQ(document.out, overview.dump(2) + "\n");
  EXPECT_EQ(overview["nodes"]["good"], kGood);
  // The size is asserted before the loop, which indexes the array up to the length of ports.
  ASSERT_EQ(overview["nodes"]["good_nodes"].size(), ports.size());
  for (std::size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(overview["nodes"]["good_nodes"][i]["port"], ports[i]) << i;
  }
}

// Each JSON form is written record by record, laid out as one dump of the
// whole document would be: members in the order of their keys, arrays one
// element to a line, and every kind of value (a version stored as text, a
// wanted count stored as a real number, a missing file).
TEST_F(StatusFormsTest, EveryJsonFormIsLaidOutAsOneDumpOfIt) {
  fill_node();
  // SQLite keeps a text that is no number as text even in an integer column, so the version
  // reaches the command as the string "two".
  sql("INSERT INTO data_owned (name, originalfilename, data_version, wanted_fingers, key) VALUES "
      "('odd', NULL, 'two', 2.5, 'k')");
  struct Case {
    const char* arguments;
    int status;
  };
  // The health form ends with 1 because items of fill_node lack copies. The item odd has no
  // finger, which covers an empty array inside a form.
  for (const Case& c : {Case{"--json", 0}, Case{"health --json", 1},
                        Case{"fingers report --json", 0}, Case{"fingers odd --json", 0}}) {
    const CommandResult result = status(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments << ": " << result.err;
    EXPECT_EQ(result.out, json::parse(result.out).dump(2) + "\n") << c.arguments;
  }
}

TEST_F(StatusFormsTest, OverviewJsonWithoutGoodNodesKeepsItsLayout) {
  // fill_node is not called, so the node list is empty. A dump writes an empty array as [] on one
  // line, a separate case for a writer that prints element by element.
  const CommandResult document = status("--json");
  ASSERT_EQ(document.status, 0) << document.err;
  const json overview = json::parse(document.out);
  EXPECT_EQ(document.out, overview.dump(2) + "\n");
  EXPECT_EQ(overview["nodes"]["good_nodes"], json::array());
}

// Settings for the swap table: a ceiling of 1 MiB, a largest file of 512 KiB,
// an accept-all size of 1000 bytes; 1000 bytes of shared storage.
TEST_F(StatusFormsTest, SwapNamesTheRuleThatDecidedAtEachBoundary) {
  set_setting("max_storage_space_other_mb", 1);
  set_setting("swicharoo_file_maxsize_kb", 512);
  set_setting("swicharoo_minsize_accept_all", 1000);
  write_bytes("data/4/blob", 1000);
  // The bytes left below the ceiling: 1048576 - 1000 = 1047576.
  constexpr std::int64_t kRoom = 1024 * 1024 - 1000;
  struct Case {
    const char* policy;
    std::string arguments;
    const char* decision;
    const char* rule;
  };
  // Each limit is tried at its value and one past it. 512KB is 524288 bytes, equal to the largest
  // file and accepted, and 524289 is refused. At most 1000 bytes are accepted whatever we give.
  // Above that MAX_DOUBLE allows twice our size, so 4000 passes against 2000 and 4001 does not;
  // without our size the answer stays open.
  const std::vector<Case> cases = {
      {"GRANT_ALL", "swap 512KB 1", "accept", "grant_all"},
      {"GRANT_ALL", "swap 524289 1", "refuse", "largest_file"},
      {"MAX_DOUBLE", "swap 1000 1", "accept", "accept_all_size"},
      {"MAX_DOUBLE", "swap 1001 1", "refuse", "at_most_twice_ours"},
      {"MAX_DOUBLE", "swap 4000 2000", "accept", "at_most_twice_ours"},
      {"MAX_DOUBLE", "swap 4001 2000", "refuse", "at_most_twice_ours"},
      {"MAX_DOUBLE", "swap 4001", "depends_on_our_file", "at_most_twice_ours"},
      {"MAXIMUM", "swap 4001 1", "accept", "other_policy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy + (" " + c.arguments));
    set_policy(c.policy);
    const json answer = status_json(c.arguments + " --json");
    EXPECT_EQ(answer["decision"], c.decision);
    EXPECT_EQ(answer["rule"], c.rule);
    // The 1000 bytes come from the file on disk; this test adds no data_shared row.
    EXPECT_EQ(answer["shared_storage"], 1000);
    EXPECT_EQ(answer["storage_ceiling"], 1024 * 1024);
    EXPECT_EQ(answer["largest_file"], 512 * 1024);
  }
  set_policy("MAX_DOUBLE");
  const json needed = status_json("swap 4001 --json");
  // The smallest size of ours that is enough: twice 2000 is 4000, one byte short, and twice 2001
  // is 4002.
  EXPECT_EQ(needed["our_file_size_needed"], 2001);
  EXPECT_TRUE(needed["accepted"].is_null());
  EXPECT_TRUE(needed["our_file_size"].is_null());

  // The ceiling is checked first: the largest file is then not consulted.
  set_setting("swicharoo_file_maxsize_kb", 4096);
  // 1000 + 1047576 fills the ceiling exactly, which is still allowed. The decision moves on to the
  // policy, which refuses because the size is more than twice our 1 byte.
  const json exactly_full = status_json("swap " + std::to_string(kRoom) + " 1 --json");
  EXPECT_EQ(exactly_full["decision"], "refuse");
  EXPECT_EQ(exactly_full["rule"], "at_most_twice_ours");
  const json full = status_json("swap " + std::to_string(kRoom + 1) + " 1 --json");
  EXPECT_EQ(full["decision"], "refuse");
  EXPECT_EQ(full["rule"], "storage_ceiling");
  // A limit that was not looked at is null, so the document shows how far the checks went.
  EXPECT_TRUE(full["largest_file"].is_null());
  EXPECT_EQ(full["their_file_size"], kRoom + 1);
  // 1047577 / 1024 is 1023.024, shown with two decimals.
  EXPECT_EQ(full["their_file_size_text"], "1023.02 KiloBytes");

  // A value of 0 counts as a missing setting. The answer is then a refusal, yet the command ends
  // with 0, as the question itself was answered.
  set_setting("swicharoo_minsize_accept_all", 0);
  const CommandResult missing = status("swap 1 1 --json");
  EXPECT_EQ(missing.status, 0);
  const json refused = json::parse(missing.out);
  EXPECT_EQ(refused["rule"], "missing_setting");
  EXPECT_EQ(refused["missing_setting"], "swicharoo_minsize_accept_all");
  EXPECT_TRUE(refused["accept_all_size"].is_null());
  // The settings lookup's warning goes beside the document, not into it.
  EXPECT_NE(missing.err.find("entry missing= swicharoo_minsize_accept_all"), std::string::npos)
      << missing.err;

  const CommandResult text = status("swap 1 1");
  // rfind with position 0 tests for a prefix: in the text form the warning is on standard output,
  // ahead of the answer.
  EXPECT_EQ(text.out.rfind("#WARNING, could not find information in config file", 0), 0u);
  EXPECT_NE(text.out.find("Decision: refuse\nRule: missing setting: swicharoo_minsize_accept_all "
                          "is missing or not a whole number\nTheir file: 1 bytes (1 Bytes)\n"),
            std::string::npos)
      << text.out;
}

TEST_F(StatusFormsTest, MetricsPassPromtool) {
  fill_node();
  const CommandResult metrics = status("--metrics");
  ASSERT_EQ(metrics.status, 0) << metrics.err;
  // The samples end in a newline, so a value such as 2 cannot match the start of 20. The ceiling
  // is the default setting in bytes: 16384 times 1024 times 1024 is 17179869184.
  for (const char* sample :
       {"trelmovane_owned_items 2\n", "trelmovane_owned_items_lacking_copies 2\n",
        "trelmovane_shared_items 1\n", "trelmovane_shared_bytes 2048\n",
        "trelmovane_nodes{group=\"good\"} 1\n", "trelmovane_nodes{group=\"new_or_bad\"} 1\n",
        "trelmovane_fingers_stale 1\n", "trelmovane_fingers_unanswered 1\n",
        "trelmovane_storage_ceiling_bytes 17179869184\n"}) {
    EXPECT_NE(metrics.out.find(sample), std::string::npos) << sample << "in\n" << metrics.out;
  }
  TRELMOVANE_SKIP_ON_WINDOWS("promtool is a Linux program");
  // The output goes through a file because promtool reads the metrics from standard input.
  testing::write_file(file("metrics.prom"), metrics.out);
  const CommandResult check = testing::run_command(
      {.program = "sh",
       .arguments = {"-c", std::string(TRELMOVANE_PROMTOOL) + " check metrics < metrics.prom"},
       .working_folder = folder_.path()});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // Both streams must be empty, so a remark about naming or help texts fails the test too.
  EXPECT_EQ(check.out + check.err, "");
}

// A swap limit that holds a text: the swap form reports the rule as for a
// missing setting, and the metrics keep every figure they can, marking the
// setting.
TEST_F(StatusFormsTest, ALimitThatIsNoNumberIsReportedAsUnusableNotAsAnError) {
  fill_node();
  sql("UPDATE configuration_int SET value = 'lots' WHERE name = 'swicharoo_file_maxsize_kb'");
  // The same line is expected at the start of standard output in the text form and alone on
  // standard error in the JSON and metrics forms.
  const std::string warning =
      "#WARNING, the setting \"swicharoo_file_maxsize_kb\" of configuration_int cannot be read: "
      "setting value \"lots\" is not a whole number\n";

  const CommandResult swap = status("swap 1 1");
  EXPECT_EQ(swap.status, 0) << swap.err;
  EXPECT_EQ(swap.out.rfind(warning + "Decision: refuse\nRule: missing setting: "
                                     "swicharoo_file_maxsize_kb is missing or not a whole number\n",
                           0),
            0u)
      << swap.out;
  const CommandResult swap_json = status("swap 1 1 --json");
  EXPECT_EQ(swap_json.status, 0) << swap_json.err;
  EXPECT_EQ(swap_json.err, warning);
  EXPECT_EQ(json::parse(swap_json.out)["rule"], "missing_setting");

  const CommandResult metrics = status("--metrics");
  EXPECT_EQ(metrics.status, 0) << metrics.err;
  EXPECT_EQ(metrics.err, warning);
  for (const char* sample :
       {"trelmovane_owned_items 2\n", "trelmovane_shared_bytes 2048\n",
        "trelmovane_storage_ceiling_bytes 17179869184\n", "trelmovane_accept_all_bytes 65536\n",
        "trelmovane_setting_unusable{setting=\"max_storage_space_other_mb\"} 0\n",
        "trelmovane_setting_unusable{setting=\"swicharoo_file_maxsize_kb\"} 1\n",
        "trelmovane_setting_unusable{setting=\"swicharoo_minsize_accept_all\"} 0\n"}) {
    EXPECT_NE(metrics.out.find(sample), std::string::npos) << sample << "in\n" << metrics.out;
  }
  // The name must not occur at all, so the help and type lines of the family have to be left out
  // along with its value.
  EXPECT_EQ(metrics.out.find("trelmovane_largest_file_bytes"), std::string::npos) << metrics.out;
}

// A negative size limit: every file is refused against a negative ceiling or
// largest file, so the metrics mark the setting as unusable, as for a text,
// and show no limit for it.
TEST_F(StatusFormsTest, ANegativeLimitIsReportedAsUnusable) {
  fill_node();
  struct Case {
    const char* setting;
    const char* family;
  };
  const Case cases[] = {
      {"max_storage_space_other_mb", "trelmovane_storage_ceiling_bytes"},
      {"swicharoo_file_maxsize_kb", "trelmovane_largest_file_bytes"},
      {"swicharoo_minsize_accept_all", "trelmovane_accept_all_bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // The whole database file is kept and written back at the end of the round, so each case has
    // exactly one unusable setting.
    const std::string before = testing::read_file(file("trelmovane.db"));
    set_setting(c.setting, -5);
    const CommandResult metrics = status("--metrics");
    EXPECT_EQ(metrics.status, 0) << metrics.err;
    // Looks at all three markers: the changed setting has 1, and the two others must still have 0.
    for (const Case& other : cases) {
      const bool unusable = std::string(other.setting) == c.setting;
      EXPECT_NE(
          metrics.out.find("trelmovane_setting_unusable{setting=\"" + std::string(other.setting) +
                           "\"} " + (unusable ? "1" : "0") + "\n"),
          std::string::npos)
          << other.setting << " in\n"
          << metrics.out;
    }
    // The space after the name matches a value line as well as a help or type line, so the family
    // has to be gone altogether.
    EXPECT_EQ(metrics.out.find(std::string(c.family) + " "), std::string::npos) << metrics.out;
    testing::write_file(file("trelmovane.db"), before);
  }
  // The swap form takes a negative number as a limit that any size exceeds, so the rule is
  // largest_file and not missing_setting as for a text.
  set_setting("swicharoo_file_maxsize_kb", -5);
  const json refused = status_json("swap 1 1 --json");
  EXPECT_EQ(refused["decision"], "refuse");
  EXPECT_EQ(refused["rule"], "largest_file");
}

// A form whose output is lost (a full disk) ends with an error, so that a
// caller such as the metrics recipe does not publish an empty file.
TEST_F(StatusFormsTest, AFailedWriteToStandardOutputEndsWithAnError) {
  TRELMOVANE_SKIP_ON_WINDOWS("writes to /dev/full, a Linux device, through sh");
  fill_node();
  for (const char* arguments : {"", "--json", "--metrics", "health", "health --json", "swap 10MB",
                                "fingers report", "--help"}) {
    SCOPED_TRACE(std::string("status ") + arguments);
    const CommandResult result = testing::run_command(
        {.program = "sh",
         .arguments = {"-c", "./" + kStatus + " " + arguments + " > /dev/full"},
         .working_folder = folder_.path()});
    // The health forms would end with 1 on this node anyway, since items lack copies; there the
    // message below is what shows that the failed write was noticed.
    EXPECT_EQ(result.status, 1);
    // Compares from the error line to the end, so other lines may come before it. If the line is
    // absent, substr throws on the position npos and the test fails.
    EXPECT_EQ(result.err.substr(result.err.find("status: error:")),
              "status: error: cannot write to standard output: No space left on device\n");
  }
}

// Under a growing limit of address space, status goes from not starting at
// all to running; in between it runs out of memory, and says so in words.
TEST_F(StatusFormsTest, RunningOutOfMemoryIsSaidSo) {
  TRELMOVANE_SKIP_ON_WINDOWS("limits the address space with the shell's ulimit");
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer reserves a very large range of addresses at the start, so a program built with
  // it would not start under any of these limits.
  GTEST_SKIP() << "the address sanitizer needs more address space than the limits allow";
#endif
  fill_node();
  int out_of_memory = 0;
  for (int kilobytes = 8000; kilobytes <= 40000; kilobytes += 1000) {
    // The limit is set in the shell and passed on to status. It ends with that shell and does not
    // touch the test process.
    const CommandResult result = testing::run_command(
        {.program = "sh",
         .arguments = {"-c", "ulimit -v " + std::to_string(kilobytes) + "; ./" + kStatus},
         .working_folder = folder_.path()});
    if (result.err.find("status: error: out of memory\n") != std::string::npos) ++out_of_memory;
    // These two checks hold for every limit, also where the program does not start: the
    // exception's own name or an error without a reason must not reach the user.
    EXPECT_EQ(result.err.find("bad_alloc"), std::string::npos) << kilobytes << ": " << result.err;
    EXPECT_EQ(result.err.find("no reason given"), std::string::npos)
        << kilobytes << ": " << result.err;
  }
  // Which limits hit the middle range depends on the system and its libraries, so one such run is
  // enough.
  EXPECT_GT(out_of_memory, 0);
}

TEST_F(StatusFormsTest, JsonEscapesDelAndTheC1Controls) {
  // char() takes code points: 127 is DEL, 133, 155 and 159 lie in the C1 range, and 160 is the
  // first one past it. The last has to come out unescaped, which checks the upper end of the
  // range.
  sql("INSERT INTO data_owned (name, originalfilename, data_version, wanted_fingers, key) VALUES "
      "('a' || char(127) || char(155) || '2J' || char(133) || char(159) || char(160) || 'ü', "
      "'x', 1, 1, 'k');"
      "INSERT INTO node (ip, port, pubkey, connection_tries) VALUES ('1' || char(155), '2', 'n', 1)");
  const CommandResult result = status("--json");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find('\x7f'), std::string::npos);
  // U+009B is the two bytes C2 9B in UTF-8, so the search is for the pair.
  EXPECT_EQ(result.out.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(result.out.find("\"name\": \"a\\u007f\\u009b2J\\u0085\\u009f\xc2\xa0ü\""),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\"ip\": \"1\\u009b\""), std::string::npos) << result.out;
  // The literal is split after \x9b because a hex escape takes in as many hex digits as follow,
  // and the 2 of "2J" would become part of it.
  EXPECT_EQ(json::parse(result.out)["owned"][0]["name"],
            "a\x7f\xc2\x9b"
            "2J\xc2\x85\xc2\x9f\xc2\xa0ü");
}

TEST_F(StatusFormsTest, StoredTextsAreShownEscapedAndOddTypesAsGiven) {
  // Control characters are put into texts the command prints, and texts or negative numbers into
  // columns where numbers are expected. The ids are again 1 for the item and the node.
  sql("INSERT INTO data_owned (name, originalfilename, data_version, wanted_fingers, key) VALUES "
      "('a' || char(27) || '[2J', 'x' || char(13) || char(7) || 'y\\z', 'two', 'ten', 'k');"
      "INSERT INTO node (ip, port, pubkey, connection_tries, connection_fails) VALUES "
      "(char(27) || ']52;c;AAAA' || char(7), '1' || char(155) || '2', 'n1', 3, -3);"
      "INSERT INTO finger (nodeid, dataid, data_version, connection_tries, connection_fails, "
      "last_connection_unixtime) VALUES (1, 1, 'v', 1, -5, char(27)), (1, 1, 1, 'x', 0, 0)");
  const CommandResult overview = status();
  EXPECT_EQ(overview.status, 0) << overview.err;
  // A raw escape byte would let a stored name steer the terminal, so it may appear in the written
  // form \x1b but not as a byte.
  EXPECT_EQ(overview.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(overview.out.find('\r'), std::string::npos);
  // The backslash of y\z is doubled, so a stored backslash cannot be mistaken for the start of an
  // escape. The wanted number "ten" is printed as it is stored.
  EXPECT_NE(overview.out.find("#Warning: database contains missing file: data/local/a\\x1b[2J.aes\n"
                              "1/ten \t  [a\\x1b[2J]  \ttwo \t x\\x0d\\x07y\\\\z  \t 0 Bytes\n"),
            std::string::npos)
      << overview.out;
  // A node whose fails are negative has no meaningful success share.
  EXPECT_NE(overview.out.find("Node: address=\\x1b]52;c;AAAA\\x07:1\\xc2\\x9b2 tries/fails: 3/-3 "
                              "[---% success]\n"),
            std::string::npos)
      << overview.out;

  // The argument carries the real escape byte: the item is looked up by its stored name, and
  // escaping applies to the output alone.
  const CommandResult fingers = status("fingers a\x1b[2J");
  EXPECT_EQ(fingers.status, 0) << fingers.err;
  // Both shares are ---, the first because the fails are negative, the second because the tries
  // are a text.
  EXPECT_EQ(fingers.out,
            "name id  nodeid  version   tries/fails [%]   <last successful finger connection>\n"
            "a\\x1b[2J : 1 1 v 1/-5 --- \\x1b\n"
            "a\\x1b[2J : 2 1 1 x/0 --- 0\n");
  const json document = status_json("fingers a\x1b[2J --json");
  EXPECT_EQ(document["fingers"][0]["data_version"], "v");
  // In JSON the value is escaped for the document and parses back to the one stored byte.
  EXPECT_EQ(document["fingers"][0]["last_connection"], "\x1b");
}

TEST_F(StatusFormsTest, EveryFormLeavesTheDatabaseAndTheDataFolderAsTheyWere) {
  fill_node();
  // A setting of 0 sends the forms that read it through the missing-setting warning, so that path
  // is held to the same rule.
  sql("UPDATE configuration_int SET value = 0 WHERE name = 'swicharoo_file_maxsize_kb'");
  // The comparison covers the bytes of the file, so even a write that leaves the rows equal would
  // show. The list of entries shows a journal or a folder left behind.
  const std::string database = testing::read_file(file("trelmovane.db"));
  const std::set<std::string> entries = folder_entries();
  for (const char* arguments :
       {"", "--json", "--metrics", "fingers report", "fingers report --json", "fingers nothing",
        "health", "health --json", "swap 10MB", "swap 1 2 --json", "--help", "swap x"}) {
    SCOPED_TRACE(std::string("status ") + arguments);
    // The result is ignored on purpose: the list contains an unknown item and a bad size, and
    // failing runs must not change anything either.
    status(arguments);
    EXPECT_EQ(testing::read_file(file("trelmovane.db")), database);
    EXPECT_EQ(folder_entries(), entries);
  }
}

// An owned item whose name holds a NUL, as text and as a blob, is shown as an
// item whose file is missing, its name escaped, and every form goes on past
// it to the next item.
TEST_F(StatusFormsTest, EveryFormShowsItemsWhoseNameHoldsANul) {
  // X'630064' is a blob of the three bytes c, NUL, d. Each item wants 0 copies, so the health form
  // can end with 0.
  sql("INSERT INTO data_owned (name, originalfilename, data_version, wanted_fingers, key) VALUES "
      "('a' || char(0) || 'b', 'text', 1, 0, 'k'), (X'630064', 'blob', 1, 0, 'k'),"
      "('report', 'r', 1, 0, 'k')");
  // These two files carry the names cut off at the NUL. Code that passes the name on as a C string
  // would find them and report the items as present.
  write_bytes("data/local/a.aes", 1);
  write_bytes("data/local/c.aes", 1);
  write_bytes("data/local/report.aes", 3);
  struct TextForm {
    const char* arguments;
    std::vector<std::string> shown;
  };
  const TextForm forms[] = {
      {"",
       {"#Warning: database contains missing file: data/local/a\\x00b.aes\n"
        "0/0 \t  [a\\x00b]  \t1 \t text  \t 0 Bytes\n",
        "#Warning: database contains missing file: data/local/c\\x00d.aes\n"
        "0/0 \t  [c\\x00d]  \t1 \t blob  \t 0 Bytes\n",
        "0/0 \t  [report]  \t1 \t r  \t 3 Bytes\n"}},
      {"--metrics", {"trelmovane_owned_items 3\n", "trelmovane_owned_files_missing 2\n"}},
      {"health",
       {"[a\\x00b] copies: 0/0 ok ", "file: missing\n[c\\x00d] copies: 0/0 ok ",
        "file: missing\n[report] copies: 0/0 ok ", "file: 3 Bytes\n"}},
  };
  // Each text form must reach report, the last item, or print totals that include it; a form that
  // stopped at a NUL would miss these texts.
  for (const TextForm& form : forms) {
    SCOPED_TRACE(std::string("status ") + form.arguments);
    const CommandResult result = status(form.arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    for (const std::string& shown : form.shown) {
      EXPECT_NE(result.out.find(shown), std::string::npos) << shown << "\nin\n" << result.out;
    }
  }
  for (const char* arguments : {"--json", "health --json"}) {
    SCOPED_TRACE(std::string("status ") + arguments);
    const json document = status_json(arguments);
    // The overview keeps its items under "owned" and the health form under "items"; the members
    // checked below have the same names in both.
    const json& items = document.contains("owned") ? document["owned"] : document["items"];
    ASSERT_EQ(items.size(), 3u) << document.dump(2);
    // The length is given because a string built from a literal alone would end at the NUL and
    // compare just "a".
    EXPECT_EQ(items[0]["name"], std::string("a\0b", 3));
    EXPECT_EQ(items[1]["name"], std::string("c\0d", 3));
    EXPECT_EQ(items[0]["file_exists"], false);
    EXPECT_EQ(items[1]["file_exists"], false);
    EXPECT_EQ(items[2]["file_exists"], true);
  }
}

}  // namespace
}  // namespace trelmovane
