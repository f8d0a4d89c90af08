/*
 * Tests how an owned data item is chosen for a partner node in a swap, with a real node database
 * and sized files in a node folder. The fixture inserts rows and files, runs the selection with
 * its output captured, and gets back the chosen id, or 0 when nothing can be offered. The
 * selection draws at random, so the tests either make one outcome certain or look at the
 * statements it sent. The last test feeds the ids that were drawn to a plain reference selection
 * and compares results, statements and folder walks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "exchange/log_capture.hpp"
#include "node_folder/storage_walk.hpp"
#include "support/node_folder.hpp"
#include "support/sized_file.hpp"
#include "support/statement_log.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/exchange/accept_swicharoo.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane {
namespace {

using testing::make_file;

namespace fs = std::filesystem;
using accept_swicharoo::get_owned_file_size;
using accept_swicharoo::get_valid_dataid_needing_finger_for_swicharoo;
using testing::capture_stdout;

// A draw reads the range of owned ids, then looks up the ids it draws.
constexpr std::string_view kIdRange =
    "SELECT (SELECT MIN(id) FROM data_owned), (SELECT MAX(id) FROM data_owned)";
// Compared as a whole with the logged statements, as is kIdRange: a change of even a space in the
// selection's SQL has to be made here too, or draws are no longer recognised.
constexpr std::string_view kDrawnItem = "SELECT id, name FROM data_owned WHERE id = ?";
const std::string kPartner = "30820122partner";

// A node database with owned data items whose files lie in the node folder,
// which is both the program and the working directory.
class OwnedDataTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }
  // The id returned is the number of inserts so far, not read back from the database. It is right
  // only while the table numbers its rows 1, 2, 3 and goes on counting after rows are deleted;
  // add_owned() relies on the same.
  std::int64_t add_node(const std::string& key) {
    sql("INSERT INTO node (ip, port, pubkey) VALUES ('10.0.0." + std::to_string(++nodes_) +
        "', '1', '" + key + "')");
    return nodes_;
  }
  std::int64_t add_other_node() { return add_node("30820122node" + std::to_string(nodes_ + 1)); }
  // The item's id; a negative size leaves its file out.
  std::int64_t add_owned(const std::string& name, std::int64_t wanted_fingers,
                         std::int64_t file_size) {
    // The name goes unescaped into the SQL and also becomes the file name, so it must hold no
    // apostrophe and no character that a path can't take.
    sql("INSERT INTO data_owned (name, key, wanted_fingers) VALUES ('" + name + "', 'k', " +
        std::to_string(wanted_fingers) + ")");
    // make_file() gets a relative path, so the file lands below the current working directory; add
    // items before a test changes that directory.
    if (file_size >= 0) make_file("data/local/" + name + ".aes", file_size);
    return ++items_;
  }
  void add_finger(std::int64_t nodeid, std::int64_t dataid, std::int64_t version = 1) {
    sql("INSERT INTO finger (nodeid, dataid, data_version) VALUES (" + std::to_string(nodeid) +
        ", " + std::to_string(dataid) + ", " + std::to_string(version) + ")");
  }
  // Starts from -1, which no test expects, so that a call that never assigned an id can't be
  // mistaken for the 0 of "nothing to offer". What the selection prints is swallowed here.
  std::int64_t select(std::int64_t other_file_size, const std::string& key = kPartner) {
    std::int64_t id = -1;
    capture_stdout(
        [&] { id = get_valid_dataid_needing_finger_for_swicharoo(other_file_size, key, "peer"); });
    return id;
  }

 private:
  std::int64_t nodes_ = 0;
  std::int64_t items_ = 0;
};

TEST_F(OwnedDataTest, OwnedFileSizeIsTakenBelowTheWorkingDirectory) {
  // 5 GiB is 5368709120 bytes, more than 32 bits hold; a size cut to 32 bits would come out as 1
  // GiB.
  const std::int64_t big = add_owned("big", 10, std::int64_t{5} << 30);
  const std::int64_t missing = add_owned("missing", 10, -1);
  std::int64_t size = -1;
  EXPECT_EQ(capture_stdout([&] { size = get_owned_file_size(big); }), "");
  EXPECT_EQ(size, std::int64_t{5} << 30);
  EXPECT_EQ(capture_stdout([&] { size = get_owned_file_size(missing); }),
            "#Warning: database contains missing file: data/local/missing.aes\n");
  EXPECT_EQ(size, 0);
  // An id without a row gives 0 as a missing file does, but with no warning.
  EXPECT_EQ(capture_stdout([&] { size = get_owned_file_size(99); }), "");
  EXPECT_EQ(size, 0);

  testing::TemporaryFolder elsewhere;
  fs::current_path(elsewhere.path());
  EXPECT_EQ(capture_stdout([&] { size = get_owned_file_size(big); }),
            "#Warning: database contains missing file: data/local/big.aes\n");
  // Goes back before `elsewhere` is destroyed, so that the process doesn't stay in a directory
  // whose owner is gone.
  fs::current_path(folder());
}

TEST_F(OwnedDataTest, NoOwnedDataEndsAtTheFirstDraw) {
  add_node(kPartner);
  testing::StatementLog log;
  EXPECT_EQ(select(1), 0);
  const std::vector<std::string> texts = log.texts();
  // Has to be an ASSERT: the checks below read the last two elements.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.back(), "ROLLBACK");  // the draw's read ends
  EXPECT_EQ(texts.end()[-2], kIdRange);
  // An empty table ends the selection after one draw, where refused items make it draw again, up
  // to 49 times.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), kIdRange), 1);
  // Neither the finger table nor the wanted_fingers column may be asked about when there is no
  // item to ask for.
  EXPECT_TRUE(std::none_of(texts.begin(), texts.end(), [](const std::string& text) {
    return text.find("finger") != std::string::npos;
  }));
}

TEST_F(OwnedDataTest, ItemsThePartnerHoldsAreNeverOffered) {
  const std::int64_t partner = add_node(kPartner);
  const std::int64_t other = add_node("30820122other");  // holds it as well
  const std::int64_t item = add_owned("item", 10, 100);
  add_finger(other, item);
  add_finger(partner, item);
  testing::StatementLog log;
  EXPECT_EQ(select(1), 0);
  const std::vector<std::string> texts = log.texts();
  // Each draw reads the id range once, so 49 reads mean that the selection gave up after 49
  // refused draws.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), kIdRange), 49);

  EXPECT_EQ(select(1, "30820122other"), 0);
  EXPECT_EQ(select(1, "30820122third"), item);  // a key that is no known node holds nothing
  add_node("30820122third");
  EXPECT_EQ(select(1, "30820122third"), item);
}

TEST_F(OwnedDataTest, OnlyItemsWithFewerFingersThanWantedAreOffered) {
  struct Case {
    const char* label;
    std::int64_t wanted;
    std::vector<std::int64_t> finger_versions;
    bool offered;
  };
  // Only fingers of the newest version count: versions 1, 1, 2 with two wanted make one finger, so
  // the item is still offered. The comparison is strict, so 0 fingers with 0 wanted is not
  // offered.
  const Case cases[] = {
      {"as many fingers as wanted", 2, {1, 1}, false},
      {"one finger fewer than wanted", 3, {1, 1}, true},
      {"older fingers do not count", 2, {1, 1, 2}, true},
      {"more fingers than wanted", 1, {1, 1}, false},
      {"no finger wanted", 0, {}, false},
  };
  for (const Case& c : cases) {
    const std::int64_t item = add_owned(c.label, c.wanted, 100);
    // Each finger belongs to a node of its own, never to the partner, so that only the number of
    // fingers decides.
    for (std::int64_t version : c.finger_versions) add_finger(add_other_node(), item, version);
    EXPECT_EQ(select(1), c.offered ? item : 0) << c.label;
    // Leaves the next case's item as the only row to draw, which makes its outcome certain. The
    // finger rows that remain point to ids no longer in the table.
    sql("DELETE FROM data_owned");
  }
}

TEST_F(OwnedDataTest, PolicyWeighsTheOtherFileAgainstTheOfferedOne) {
  sql("UPDATE configuration_string SET value = 'MAX_DOUBLE' WHERE name = 'swicharoo_policy'");
  sql("UPDATE configuration_int SET value = 1000 WHERE name = 'swicharoo_minsize_accept_all'");
  sql("UPDATE configuration_int SET value = 8 WHERE name = 'swicharoo_file_maxsize_kb'");
  add_owned("small", 10, 2000);
  const std::int64_t large = add_owned("large", 10, 3000);
  testing::LogCapture log;
  // Repeated because the first draw may hit either item: "small" has to be refused and drawn past,
  // while 6000 is exactly 2 × 3000 and passes for "large".
  for (int call = 0; call < 5; ++call) EXPECT_EQ(select(6000), large);  // 6000 > 2 × 2000
  EXPECT_EQ(select(6001), 0);                                           // refused for both
  EXPECT_EQ(select(8 * 1024 + 1), 0);                                   // too big
  sql("UPDATE configuration_int SET value = 1 WHERE name = 'max_storage_space_other_mb'");
  // With 6000 bytes more, the folder would hold 1048577 bytes, one over the ceiling of 1 MiB. The
  // same offer was accepted above.
  make_file("data/4/kept", 1024 * 1024 - 5999);
  EXPECT_EQ(select(6000), 0);  // full
  // None of the refusals above may reach the process log.
  EXPECT_EQ(log.lines(), "");
}

TEST_F(OwnedDataTest, OfferedFileMustExistBelowTheProgramDirectory) {
  const std::int64_t item = add_owned("item", 10, 100);
  testing::TemporaryFolder elsewhere;
  fs::current_path(elsewhere.path());
  EXPECT_EQ(select(1), item);  // its file is found below the program directory

  make_file("data/local/item.aes", 100);  // a copy below the working directory does not count
  fs::remove(folder() / "data/local/item.aes");
  // A file that is gone ends the selection with an error; it is not passed over as a refused draw.
  EXPECT_THROW(select(1), fs::filesystem_error);
  fs::current_path(folder());

  // The item's file is still gone here, so NotFoundError also shows that the missing name is met
  // before the file is looked for.
  sql("UPDATE data_owned SET name = NULL");
  EXPECT_THROW(select(1), NotFoundError);
}

// The selection made the plain way, one whole policy decision per draw, on
// the items that a selection drew (`drawn`, named in `names`): the outcome
// that the selection must give for the same draws.
std::int64_t select_deciding_every_draw(std::int64_t other_file_size, const std::string& key,
                                        const std::vector<std::int64_t>& drawn,
                                        const std::map<std::int64_t, std::string>& names) {
  const std::int64_t other_node = database_query::get_nodeid("", 0, key);
  for (const std::int64_t dataid : drawn) {
    // Partner's finger, number of fingers, wanted fingers: the queries must keep this order and
    // stop at the same point as the selection's, since the test compares the two lists of
    // statements.
    if (database_query::get_finger(dataid, other_node) != 0) continue;
    const std::int64_t fingers = database_query::get_number_of_fingers(dataid);
    const std::optional<std::int64_t> wanted = database_query::get_wanted_fingers(dataid);
    if (!wanted || *wanted <= fingers) continue;
    // The name comes from the map, not the database, so the reference sends no lookup that the
    // selection made as part of its draw.
    const auto my_file_size = static_cast<std::int64_t>(fs::file_size(
        node_folder::in_program_directory("data/local/") + names.at(dataid) + ".aes"));
    if (accept_swicharoo::do_accept_swicharoo(my_file_size, other_file_size, false)) return dataid;
  }
  return 0;
}

// Matches the tables for text and for whole numbers alike. These lookups are left out of the
// comparison because the reference reads the settings anew for each decision.
bool is_settings_lookup(const std::string& text) {
  return text.find("configuration_") != std::string::npos;
}

// Statements that belong to drawing. The reference is handed its ids and draws nothing, so these
// would make the two lists differ.
bool is_draw(const std::string& text) {
  return text == "BEGIN" || text == "ROLLBACK" || text == kIdRange || text == kDrawnItem ||
         text == "SELECT id FROM data_owned LIMIT ?";
}

// What one way of selecting did: its result, the items it drew, the
// statements it sent other than the draws and the settings lookups, and how
// often it walked the data folder.
struct Selection {
  std::int64_t id = -1;
  std::vector<std::int64_t> drawn;
  std::vector<std::string> statements;
  std::uint64_t walks = 0;
};

Selection observe(const std::function<std::int64_t()>& select) {
  Selection seen;
  testing::StatementLog log;
  // The counter is a running total, so the walks of this one call are the difference between two
  // readings.
  const std::uint64_t walks_before = node_folder::detail::storage_walks_made();
  capture_stdout([&] { seen.id = select(); });
  seen.walks = node_folder::detail::storage_walks_made() - walks_before;
  // Applied to the statement with its bound values filled in: "SELECT id, name FROM data_owned
  // WHERE id = 7" yields 7.
  const std::regex drawn_id(R"(.* WHERE id = (\d+))");
  for (const testing::LoggedStatement& statement : log.statements()) {
    std::smatch match;
    if (statement.text == kDrawnItem && std::regex_match(statement.expanded, match, drawn_id)) {
      seen.drawn.push_back(std::stoll(match[1]));
    }
    if (!is_settings_lookup(statement.text) && !is_draw(statement.text)) {
      seen.statements.push_back(statement.text);
    }
  }
  return seen;
}

TEST_F(OwnedDataTest, SelectionDecidesAsOneDecisionPerDrawWithOneWalk) {
  struct Item {
    std::int64_t wanted;
    int fingers;  // held by other nodes
    bool partner_holds;
    std::int64_t file_size;
  };
  struct Case {
    const char* label;
    std::vector<Item> items;
    const char* policy;
    std::int64_t accept_all;  // bytes; a setting of 0 counts as missing
    std::int64_t max_kilobytes;
    std::int64_t max_megabytes;
    std::int64_t shared_bytes;  // already kept for other nodes
    std::int64_t offered;
    bool found;
  };
  const Item eligible{10, 0, false, 100};
  const Item held{10, 0, true, 100};
  const Item satisfied{2, 2, false, 100};
  const Item small{10, 1, false, 40};
  const Item large{3, 2, false, 500};
  constexpr std::int64_t kMiB = 1024 * 1024;
  // The limits are met or missed by one byte: 1048576 - 149 + 150 is one over 1 MiB, 1025 is one
  // over 1 KiB, and 201 is one over twice 100. "exactly full" leaves no byte to spare, so it also
  // shows that the items' own files in data/local don't count as shared storage. In the last case
  // only the 500-byte items can match an offer of 1000.
  const Case cases[] = {
      {"no owned data", {}, "GRANT_ALL", 10, 64, 1, 0, 150, false},
      {"all held by the partner", {held, held, held}, "GRANT_ALL", 10, 64, 1, 0, 150, false},
      {"enough fingers", {satisfied, satisfied}, "GRANT_ALL", 10, 64, 1, 0, 150, false},
      {"full", {eligible, small}, "GRANT_ALL", 10, 64, 1, kMiB - 149, 150, false},
      {"exactly full", {eligible, small}, "GRANT_ALL", 10, 64, 1, kMiB - 150, 150, true},
      {"too big", {eligible, small}, "GRANT_ALL", 10, 1, 1, 0, 1025, false},
      {"more than twice ours", {eligible, small}, "MAX_DOUBLE", 10, 64, 1, 0, 201, false},
      {"space ceiling missing", {eligible}, "GRANT_ALL", 10, 64, 0, 0, 150, false},
      {"largest file size missing", {eligible}, "GRANT_ALL", 10, 0, 1, 0, 150, false},
      {"automatic size missing", {eligible}, "GRANT_ALL", 0, 64, 1, 0, 150, false},
      {"small enough for any policy", {small}, "MAX_DOUBLE", 150, 64, 1, 0, 150, true},
      {"granted", {small}, "GRANT_ALL", 10, 64, 1, 0, 1000, true},
      {"unknown policy", {small}, "max_double", 10, 64, 1, 0, 1000, true},
      {"accepted after refused draws",
       {held, satisfied, small, large, large},
       "MAX_DOUBLE",
       10,
       64,
       1,
       0,
       1000,
       true},
  };
  for (const Case& c : cases) {
    sql("DELETE FROM data_owned; DELETE FROM finger; DELETE FROM node; "
        "UPDATE configuration_string SET value = '" +
        std::string(c.policy) +
        "' WHERE name = 'swicharoo_policy'; "
        "UPDATE configuration_int SET value = " +
        std::to_string(c.accept_all) +
        " WHERE name = 'swicharoo_minsize_accept_all'; "
        "UPDATE configuration_int SET value = " +
        std::to_string(c.max_kilobytes) +
        " WHERE name = 'swicharoo_file_maxsize_kb'; "
        "UPDATE configuration_int SET value = " +
        std::to_string(c.max_megabytes) + " WHERE name = 'max_storage_space_other_mb'");
    // Removes what the previous case kept, so that shared_bytes alone fills the storage. It has to
    // come before the items' files are made.
    fs::remove_all("data");
    if (c.shared_bytes > 0) make_file("data/7/kept", c.shared_bytes);
    const std::int64_t partner = add_node(kPartner);
    std::map<std::int64_t, std::string> names;
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      const Item& item = c.items[i];
      const std::string name = "item" + std::to_string(i);
      const std::int64_t id = add_owned(name, item.wanted, item.file_size);
      names[id] = name;
      for (int f = 0; f < item.fingers; ++f) add_finger(add_other_node(), id);
      if (item.partner_holds) add_finger(partner, id);
    }

    // Three selections; where the case is about draws refused before one is
    // accepted, as many more as it takes one to draw more than once (each
    // does with chance 0.6).
    const bool refusals_wanted = std::string_view(c.label) == "accepted after refused draws";
    std::size_t most_draws = 0;
    // Up to 40 runs make a chance failure negligible: with 0.4 for a single draw, all of them
    // stopping at the first has a chance of about 1e-16.
    for (int run = 1; run <= 3 || (refusals_wanted && most_draws <= 1 && run <= 40); ++run) {
      const Selection selected = observe([&] {
        return get_valid_dataid_needing_finger_for_swicharoo(c.offered, kPartner, "peer");
      });
      // Has to follow the selection, because it replays the ids that the selection drew.
      const Selection reference = observe(
          [&] { return select_deciding_every_draw(c.offered, kPartner, selected.drawn, names); });
      const std::string label = std::string(c.label) + ", run " + std::to_string(run);
      // An id of 0 is right only after all 49 draws, except for an empty table, which ends sooner.
      if (selected.id == 0 && !c.items.empty()) {
        EXPECT_EQ(selected.drawn.size(), 49u) << label;
      }
      EXPECT_EQ(selected.id, reference.id) << label;
      EXPECT_EQ(selected.id != 0, c.found) << label;
      EXPECT_EQ(selected.statements, reference.statements) << label;
      // The reference walks the folder once per decision that gets that far, the selection at most
      // once in all. Where no draw reaches the walk, as with a missing space ceiling, both counts
      // are 0.
      EXPECT_EQ(selected.walks, reference.walks == 0 ? 0u : 1u) << label;
      most_draws = std::max(most_draws, selected.drawn.size());
    }
    if (refusals_wanted) {
      EXPECT_GT(most_draws, 1u) << "no selection drew more than once";
    }
  }
}

}  // namespace
}  // namespace trelmovane
