#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "exchange/log_capture.hpp"
#include "support/node_folder.hpp"
#include "support/statement_log.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/exchange/accept_swicharoo.hpp"

namespace trelmovane {
namespace {

namespace fs = std::filesystem;
using accept_swicharoo::get_owned_file_size;
using accept_swicharoo::get_valid_dataid_needing_finger_for_swicharoo;
using testing::capture_stdout;

constexpr std::string_view kDraw = "SELECT id, name FROM data_owned ORDER BY RANDOM() LIMIT 1;";
const std::string kPartner = "30820122partner";

void make_file(const fs::path& path, std::int64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream{path};
  fs::resize_file(path, static_cast<std::uintmax_t>(size));
}

// A node database with owned data items whose files lie in the node folder,
// which is both the program and the working directory.
class OwnedDataTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }
  std::int64_t add_node(const std::string& key) {
    sql("INSERT INTO node (ip, port, pubkey) VALUES ('10.0.0." + std::to_string(++nodes_) +
        "', '1', '" + key + "')");
    return nodes_;
  }
  std::int64_t add_other_node() { return add_node("30820122node" + std::to_string(nodes_ + 1)); }
  // The item's id; a negative size leaves its file out.
  std::int64_t add_owned(const std::string& name, std::int64_t wanted_fingers,
                         std::int64_t file_size) {
    sql("INSERT INTO data_owned (name, key, wanted_fingers) VALUES ('" + name + "', 'k', " +
        std::to_string(wanted_fingers) + ")");
    if (file_size >= 0) make_file("data/local/" + name + ".aes", file_size);
    return ++items_;
  }
  void add_finger(std::int64_t nodeid, std::int64_t dataid, std::int64_t version = 1) {
    sql("INSERT INTO finger (nodeid, dataid, data_version) VALUES (" + std::to_string(nodeid) +
        ", " + std::to_string(dataid) + ", " + std::to_string(version) + ")");
  }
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
  const std::int64_t big = add_owned("big", 10, std::int64_t{5} << 30);
  const std::int64_t missing = add_owned("missing", 10, -1);
  std::int64_t size = -1;
  EXPECT_EQ(capture_stdout([&] { size = get_owned_file_size(big); }), "");
  EXPECT_EQ(size, std::int64_t{5} << 30);
  EXPECT_EQ(capture_stdout([&] { size = get_owned_file_size(missing); }),
            "#Warning: database contains missing file: data/local/missing.aes\n");
  EXPECT_EQ(size, 0);
  EXPECT_EQ(capture_stdout([&] { size = get_owned_file_size(99); }), "");
  EXPECT_EQ(size, 0);

  testing::TemporaryFolder elsewhere;
  fs::current_path(elsewhere.path());
  EXPECT_EQ(capture_stdout([&] { size = get_owned_file_size(big); }),
            "#Warning: database contains missing file: data/local/big.aes\n");
  fs::current_path(folder());
}

TEST_F(OwnedDataTest, NoOwnedDataEndsAtTheFirstDraw) {
  add_node(kPartner);
  testing::StatementLog log;
  EXPECT_EQ(select(1), 0);
  const std::vector<std::string> texts = log.texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), kDraw);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), kDraw), 1);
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
  EXPECT_EQ(std::count(texts.begin(), texts.end(), kDraw), 49);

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
  const Case cases[] = {
      {"as many fingers as wanted", 2, {1, 1}, false},
      {"one finger fewer than wanted", 3, {1, 1}, true},
      {"older fingers do not count", 2, {1, 1, 2}, true},
      {"more fingers than wanted", 1, {1, 1}, false},
      {"no finger wanted", 0, {}, false},
  };
  for (const Case& c : cases) {
    const std::int64_t item = add_owned(c.label, c.wanted, 100);
    for (std::int64_t version : c.finger_versions) add_finger(add_other_node(), item, version);
    EXPECT_EQ(select(1), c.offered ? item : 0) << c.label;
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
  for (int call = 0; call < 5; ++call) EXPECT_EQ(select(6000), large);  // 6000 > 2 × 2000
  EXPECT_EQ(select(6001), 0);                                           // refused for both
  EXPECT_EQ(select(8 * 1024 + 1), 0);                                   // too big
  sql("UPDATE configuration_int SET value = 1 WHERE name = 'max_storage_space_other_mb'");
  make_file("data/4/kept", 1024 * 1024 - 5999);
  EXPECT_EQ(select(6000), 0);  // full
  EXPECT_EQ(log.lines(), "");
}

TEST_F(OwnedDataTest, OfferedFileMustExistBelowTheProgramDirectory) {
  const std::int64_t item = add_owned("item", 10, 100);
  testing::TemporaryFolder elsewhere;
  fs::current_path(elsewhere.path());
  EXPECT_EQ(select(1), item);  // its file is found below the program directory

  make_file("data/local/item.aes", 100);  // a copy below the working directory does not count
  fs::remove(folder() / "data/local/item.aes");
  EXPECT_THROW(select(1), fs::filesystem_error);
  fs::current_path(folder());

  sql("UPDATE data_owned SET name = NULL");
  EXPECT_THROW(select(1), NotFoundError);
}

}  // namespace
}  // namespace trelmovane
