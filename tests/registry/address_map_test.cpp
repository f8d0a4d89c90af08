/*
 * Checks that AddressMap lists its keys in the order of their first assignment, while comparing
 * two maps looks at keys and entries and not at that order.
 */
#include "trelmovane/address_map.hpp"

#include <gtest/gtest.h>

#include "support/address_keys.hpp"

namespace trelmovane {
namespace {

using testing::keys_of;

TEST(AddressMap, KeysKeepTheOrderOfTheirFirstAssignment) {
  AddressMap map;
  EXPECT_TRUE(map.empty());
  map.assign("k1", {"10.0.0.1", "1"});
  map.assign("k2", {"10.0.0.2", "2"});
  map.assign("k3", {"10.0.0.3", "3"});
  map.assign("k1", {"10.0.0.9", "9"});  // replaced in its place, not moved to the end
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"k1", "k2", "k3"}));
  EXPECT_EQ(map.size(), 3u);
  // Stops the test on a null pointer, which the next line would dereference.
  ASSERT_NE(map.find("k1"), nullptr);
  EXPECT_EQ(*map.find("k1"), (AddressEntry{"10.0.0.9", "9"}));
  EXPECT_EQ(map.find("k4"), nullptr);
  EXPECT_TRUE(map.contains("k2"));
  EXPECT_FALSE(map.contains(""));
}

TEST(AddressMap, EqualityIgnoresOrderButNotContent) {
  AddressMap a;
  a.assign("k1", {"10.0.0.1", "1"});
  a.assign("k2", {"10.0.0.2", "2"});
  AddressMap b;
  b.assign("k2", {"10.0.0.2", "2"});
  b.assign("k1", {"10.0.0.1", "1"});
  EXPECT_EQ(a, b);
  EXPECT_EQ(AddressMap{}, AddressMap{});

  struct Case {
    const char* what;
    const char* key;
    AddressEntry entry;
  };
  // Each case changes a fresh copy of `b`, which equals `a`. Ports compare as text, so "01"
  // differs from "1"; the last case reuses the entry of k2 under a new key, so the sizes differ.
  const Case differing[] = {
      {"another ip", "k1", {"10.0.0.5", "1"}},
      {"another port", "k1", {"10.0.0.1", "01"}},
      {"one more key", "k3", {"10.0.0.2", "2"}},
  };
  for (const Case& c : differing) {
    AddressMap changed = b;
    changed.assign(c.key, c.entry);
    EXPECT_NE(a, changed) << c.what;
    EXPECT_NE(changed, a) << c.what;
  }
  AddressMap other_key;  // same size, same entries, one key differs
  other_key.assign("k1", {"10.0.0.1", "1"});
  other_key.assign("k3", {"10.0.0.2", "2"});
  EXPECT_NE(a, other_key);
  EXPECT_NE(other_key, a);
}

}  // namespace
}  // namespace trelmovane
