// The random draws of nodes, owned items and fingers: uniform over the rows
// that meet their conditions, whatever the gaps in the ids, and exact when
// few rows qualify.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/node_folder.hpp"
#include "support/sql.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane {
namespace {

using database_query::get_random_finger_id;
using database_query::get_random_local_data_id;
using database_query::get_random_node_id;
using database_query::get_stale_data_fingers;
using Draw = std::function<std::optional<std::int64_t>()>;

// The value that Pearson's statistic over `categories` equally likely
// categories exceeds with probability 10^-6, by the Wilson-Hilferty
// approximation of the chi-square quantile (within 1 % at these degrees of
// freedom).
double chi_square_bound(std::size_t categories) {
  constexpr double kNormalQuantile = 4.753424;  // of 1 - 10^-6
  const auto degrees = static_cast<double>(categories - 1);
  const double a = 2.0 / (9.0 * degrees);
  return degrees * std::pow(1.0 - a + kNormalQuantile * std::sqrt(a), 3);
}

double pearson_statistic(const std::map<std::int64_t, int>& counts,
                         const std::set<std::int64_t>& categories, double expected) {
  double statistic = 0;
  for (const std::int64_t category : categories) {
    const auto found = counts.find(category);
    const double observed = found == counts.end() ? 0 : found->second;
    statistic += (observed - expected) * (observed - expected) / expected;
  }
  return statistic;
}

// Ids from `first` to `last` that `keep` accepts.
std::set<std::int64_t> ids(std::int64_t first, std::int64_t last,
                           const std::function<bool(std::int64_t)>& keep) {
  std::set<std::int64_t> kept;
  for (std::int64_t id = first; id <= last; ++id) {
    if (keep(id)) kept.insert(id);
  }
  return kept;
}

class RandomDrawTest : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }
};

TEST_F(RandomDrawTest, EachDrawIsUniformOverTheRowsThatQualify) {
  // Ids 1 to 40 of each table, those divisible by 4 deleted again. Nodes: 1
  // mod 4 never answered, node 2 stands at the own address (the default
  // settings 127.0.0.1 and 46000), node 3 has the excluded key. Owned items:
  // 1 mod 4 without a key (NULL or empty). Fingers: only the gaps.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
      "INSERT INTO node (ip, port, pubkey, last_connection_unixtime) "
      "SELECT '10.0.0.' || i, '1', 'key-' || i, CASE i % 4 WHEN 1 THEN 0 "
      "ELSE '2026-01-01 00:00:00' END FROM n;"
      "UPDATE node SET ip = '127.0.0.1', port = '46000' WHERE id = 2;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
      "INSERT INTO data_owned (name, key) SELECT 'item' || i, CASE WHEN i % 8 = 1 THEN NULL "
      "WHEN i % 4 = 1 THEN '' ELSE 'k' END FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
      "INSERT INTO finger (nodeid, dataid) SELECT i, i FROM n;"
      "DELETE FROM node WHERE id % 4 = 0; DELETE FROM data_owned WHERE id % 4 = 0;"
      "DELETE FROM finger WHERE id % 4 = 0");
  const auto answered = [](std::int64_t id) { return id % 4 == 2 || id % 4 == 3; };
  const auto stored = [](std::int64_t id) { return id % 4 != 0; };
  const auto neither_own_nor_excluded = [](std::int64_t id) { return id != 2 && id != 3; };
  struct Case {
    const char* name;
    Draw draw;
    std::set<std::int64_t> qualifying;
  };
  const Case cases[] = {
      {"validated nodes", [] { return get_random_node_id(true, "key-3"); },
       ids(1, 40, [&](std::int64_t id) { return answered(id) && neither_own_nor_excluded(id); })},
      {"all nodes", [] { return get_random_node_id(false, "key-3"); },
       ids(1, 40, [&](std::int64_t id) { return stored(id) && neither_own_nor_excluded(id); })},
      {"owned items with a key", [] { return get_random_local_data_id(); }, ids(1, 40, answered)},
      {"fingers", [] { return get_random_finger_id(); }, ids(1, 40, stored)},
  };
  constexpr int kExpectedPerRow = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::int64_t, int> counts;
    const auto draws = static_cast<int>(c.qualifying.size()) * kExpectedPerRow;
    for (int draw = 0; draw < draws; ++draw) {
      const std::optional<std::int64_t> id = c.draw();
      ASSERT_TRUE(id.has_value());
      ASSERT_EQ(c.qualifying.count(*id), 1u) << "drew " << *id;
      ++counts[*id];
    }
    EXPECT_LE(pearson_statistic(counts, c.qualifying, kExpectedPerRow),
              chi_square_bound(c.qualifying.size()));
  }
}

TEST_F(RandomDrawTest, StaleFingersComeFromTenDistinctItemsEachAsLikely) {
  // 30 items (ids 1 to 40 but the multiples of 4) at version 2, each with
  // one finger at version 1: every item drawn yields exactly one stale finger.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
      "INSERT INTO data_owned (name, key, data_version) "
      "SELECT 'item' || i, CASE i % 3 WHEN 0 THEN NULL ELSE 'k' END, 2 FROM n;"
      "INSERT INTO finger (nodeid, dataid) SELECT id, id FROM data_owned;"
      "DELETE FROM data_owned WHERE id % 4 = 0");
  const std::set<std::int64_t> items = ids(1, 40, [](std::int64_t id) { return id % 4 != 0; });
  // Each item is among the ten of a call with chance 1/3. The counts of one
  // call are drawn without replacement, which makes the statistic smaller
  // than a chi-square one: the bound holds all the more.
  constexpr int kCalls = 150;
  std::map<std::int64_t, int> counts;
  for (int call = 0; call < kCalls; ++call) {
    std::set<std::int64_t> drawn;
    for (const database_query::StaleFinger& finger : get_stale_data_fingers()) {
      ASSERT_EQ(items.count(finger.dataid), 1u) << "drew " << finger.dataid;
      drawn.insert(finger.dataid);
    }
    ASSERT_EQ(drawn.size(), 10u);
    for (const std::int64_t item : drawn) ++counts[item];
  }
  EXPECT_LE(pearson_statistic(counts, items, kCalls * 10.0 / 30), chi_square_bound(items.size()));

  // Fewer than ten items: each call examines all of them.
  sql("DELETE FROM data_owned WHERE id > 5");
  for (int call = 0; call < 10; ++call) {
    std::multiset<std::int64_t> drawn;
    for (const database_query::StaleFinger& finger : get_stale_data_fingers()) {
      drawn.insert(finger.dataid);
    }
    EXPECT_EQ(drawn, (std::multiset<std::int64_t>{1, 2, 3, 5}));
  }
}

TEST_F(RandomDrawTest, FewQualifyingRowsAmongManyAreEachDrawnAndOnlyThey) {
  // 100,000 nodes of which 3 ever answered, 100,000 owned items of which 3
  // have a key.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
      "INSERT INTO node (ip, port, pubkey) SELECT '10.0.0.1', '1', 'key-' || i FROM n;"
      "UPDATE node SET last_connection_unixtime = '2026-01-01 00:00:00' "
      "WHERE id IN (7, 50000, 99999);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
      "INSERT INTO data_owned (name, key) SELECT 'item' || i, '' FROM n;"
      "UPDATE data_owned SET key = 'k' WHERE id IN (1, 12345, 100000)");
  struct Case {
    const char* name;
    Draw draw;
    std::set<std::int64_t> qualifying;
  };
  const Case cases[] = {
      {"validated nodes", [] { return get_random_node_id(true); }, {7, 50000, 99999}},
      {"owned items with a key", [] { return get_random_local_data_id(); }, {1, 12345, 100000}},
  };
  for (const Case& c : cases) {
    // 60 draws miss one of three rows with a chance below 10^-10.
    std::set<std::int64_t> drawn;
    for (int draw = 0; draw < 60; ++draw) drawn.insert(c.draw().value_or(0));
    EXPECT_EQ(drawn, c.qualifying) << c.name;
  }
}

TEST_F(RandomDrawTest, ValidatedNodesAreDrawnUniformlyAtEveryShare) {
  // With their ranks every share is drawn by rank. Without them each share
  // takes the draw another way: at 0.003 % and 1 % it reads the validated
  // nodes from their index (after a few ids at 1 %), at 50 % it finds them by
  // id. Among the validated nodes, the first stands at the own address and
  // the second has the excluded key: ranks and candidates that the conditions
  // refuse.
  struct Case {
    const char* share;
    std::int64_t nodes;
    std::int64_t validated;
    int expected_per_row;
  };
  const Case cases[] = {
      {"0.003 %", 100000, 5, 200},
      {"1 %", 10000, 100, 20},
      {"50 %", 400, 200, 10},
  };
  for (const bool ranked : {true, false}) {
    if (!ranked) sql(testing::kDropValidatedRanks);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.share) + (ranked ? ", by rank" : ", without ranks"));
      // The validated ids spread over the whole range: 7919 is a prime that
      // divides no table size here.
      const auto validated = [&](std::int64_t id) { return id * 7919 % c.nodes < c.validated; };
      const std::set<std::int64_t> all = ids(1, c.nodes, validated);
      const std::int64_t own = *all.begin();
      const std::int64_t excluded = *std::next(all.begin());
      sql("DELETE FROM node; DELETE FROM sqlite_sequence WHERE name = 'node';"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
          std::to_string(c.nodes) +
          ") INSERT INTO node (ip, port, pubkey, last_connection_unixtime) "
          "SELECT '10.0.0.1', '1', 'key-' || i, CASE WHEN i * 7919 % " +
          std::to_string(c.nodes) + " < " + std::to_string(c.validated) +
          " THEN '2026-01-01 00:00:00' ELSE 0 END FROM n;"
          "UPDATE node SET ip = '127.0.0.1', port = '46000' WHERE id = " +
          std::to_string(own) +
          "; UPDATE node SET pubkey = 'excluded' WHERE id = " + std::to_string(excluded));
      std::set<std::int64_t> qualifying = all;
      qualifying.erase(own);
      qualifying.erase(excluded);
      std::map<std::int64_t, int> counts;
      const auto draws = static_cast<int>(qualifying.size()) * c.expected_per_row;
      for (int draw = 0; draw < draws; ++draw) {
        const std::optional<std::int64_t> id = get_random_node_id(true, "excluded");
        ASSERT_TRUE(id.has_value());
        ASSERT_EQ(qualifying.count(*id), 1u) << "drew " << *id;
        ++counts[*id];
      }
      EXPECT_LE(pearson_statistic(counts, qualifying, c.expected_per_row),
                chi_square_bound(qualifying.size()));
    }
  }
}

TEST_F(RandomDrawTest, WithoutTheirIndexesSelectiveDrawsStillFindEveryRow) {
  // A database made before the indexes: the draws fall back to ordering the
  // qualifying rows at random.
  sql(std::string("DROP INDEX node_validated; DROP INDEX data_owned_keyed;") +
      testing::kDropValidatedRanks +
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO node (ip, port, pubkey) SELECT '10.0.0.1', '1', 'key-' || i FROM n;"
      "UPDATE node SET last_connection_unixtime = '2026-01-01 00:00:00' WHERE id IN (5, 1500);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO data_owned (name, key) SELECT 'item' || i, '' FROM n;"
      "UPDATE data_owned SET key = 'k' WHERE id IN (9, 1999)");
  std::set<std::int64_t> nodes;
  std::set<std::int64_t> items;
  for (int draw = 0; draw < 40; ++draw) {
    nodes.insert(get_random_node_id(true).value_or(0));
    items.insert(get_random_local_data_id().value_or(0));
  }
  EXPECT_EQ(nodes, (std::set<std::int64_t>{5, 1500}));
  EXPECT_EQ(items, (std::set<std::int64_t>{9, 1999}));
}

TEST_F(RandomDrawTest, SparseIdsAreEachDrawn) {
  sql("INSERT INTO finger (id, nodeid, dataid) VALUES (1, 1, 1), (1000000000000, 2, 2)");
  std::set<std::int64_t> drawn;
  for (int draw = 0; draw < 40; ++draw) drawn.insert(get_random_finger_id().value_or(0));
  EXPECT_EQ(drawn, (std::set<std::int64_t>{1, 1000000000000}));
}

TEST_F(RandomDrawTest, EmptyTablesGiveNone) {
  const auto expect_none = [](const char* state) {
    EXPECT_EQ(get_random_node_id(true), std::nullopt) << state;
    EXPECT_EQ(get_random_node_id(false), std::nullopt) << state;
    EXPECT_EQ(get_random_local_data_id(), std::nullopt) << state;
    EXPECT_EQ(get_random_finger_id(), std::nullopt) << state;
    EXPECT_TRUE(get_stale_data_fingers().empty()) << state;
  };
  expect_none("never filled");
  sql("INSERT INTO node (ip, port, pubkey, last_connection_unixtime) VALUES "
      "('10.0.0.1', '1', 'a', '2026-01-01 00:00:00');"
      "INSERT INTO data_owned (name, key, data_version) VALUES ('item', 'k', 2);"
      "INSERT INTO finger (nodeid, dataid) VALUES (1, 1);"
      "DELETE FROM node; DELETE FROM data_owned; DELETE FROM finger");
  expect_none("emptied");
}

}  // namespace
}  // namespace trelmovane
