/*
 * Follows the node's RSA key pair from hex text in the rsa table to parsed keys and back to hex.
 * set_rsa_hex_keys adds a row, get_rsa_hex_keys reads the newest row as text, and get_rsa_keypair
 * builds keys from it. Tests that need broken or NULL rows insert them with plain SQL.
 */
#include <gtest/gtest.h>

#include "support/keys.hpp"
#include "support/node_folder.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane {
namespace {

using database_query::get_rsa_hex_keys;
using database_query::HexKeyPair;
using testing::capture_stdout;

class IdentityTest : public testing::NodeFolderTest {
 protected:
  // Without a database, the reads in these tests would meet the fatal condition for a missing one
  // instead of an empty table.
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
  }
};

TEST_F(IdentityTest, EmptyTableGivesNoneAndNone) {
  // Starting from "x" and "y" makes sure the empty result really came from the call.
  HexKeyPair pair{"x", "y"};
  EXPECT_EQ(capture_stdout([&] { pair = get_rsa_hex_keys(); }), "");
  EXPECT_EQ(pair, (HexKeyPair{}));
}

TEST_F(IdentityTest, StoredPairIsAppendedAndTheNewestWins) {
  EXPECT_EQ(capture_stdout([] { database_query::set_rsa_hex_keys("p1", "k1"); }), "Pubkey= k1\n");
  EXPECT_EQ(capture_stdout([] { EXPECT_EQ(get_rsa_hex_keys(), (HexKeyPair{"p1", "k1"})); }), "");
  // The empty public text is deliberate: it must come back as an empty text, not as a missing
  // value.
  capture_stdout([] { database_query::set_rsa_hex_keys("p2", ""); });
  HexKeyPair pair;
  EXPECT_EQ(capture_stdout([&] { pair = get_rsa_hex_keys(); }),
            "Warning! You have multiple RSA keypairs in your datbase! Returning newest one...\n");
  EXPECT_EQ(pair, (HexKeyPair{"p2", ""}));
  // Storing a second pair keeps the first; the warning above is the sign of that.
  EXPECT_EQ(database_connection::query_one("SELECT COUNT(*) FROM rsa"), Value{std::int64_t{2}});
}

TEST_F(IdentityTest, KeypairIsParsedFromTheNewestRow) {
  const auto& keys = testing::small_keys();
  capture_stdout([&] { database_query::set_rsa_hex_keys(keys.private_hex, keys.public_hex); });
  const auto pair = rsa_helper::get_rsa_keypair();
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(rsa_helper::private_key_hex(pair->private_key), keys.private_hex);
  EXPECT_EQ(rsa_helper::public_key_hex(pair->public_key), keys.public_hex);
  // The public key can also be derived from the private one, and both ways must give the same hex.
  EXPECT_EQ(rsa_helper::public_key_hex(pair->private_key), keys.public_hex);
}

TEST_F(IdentityTest, HexWithWhiteSpaceBetweenGroupsIsAccepted) {
  const auto& keys = testing::small_keys();
  std::string spaced;
  // Two digits make one byte. A newline follows the groups at 0, 64, 128 and so on, and a space
  // follows the others.
  for (std::size_t i = 0; i < keys.private_hex.size(); i += 2) {
    spaced += keys.private_hex.substr(i, 2) + (i % 64 == 0 ? "\n" : " ");
  }
  capture_stdout([&] { database_query::set_rsa_hex_keys(spaced, keys.public_hex); });
  const auto pair = rsa_helper::get_rsa_keypair();
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(rsa_helper::private_key_hex(pair->private_key), keys.private_hex);
}

TEST_F(IdentityTest, MissingPairIsNoneOrEndsTheProcessWithStatusMinus7) {
  EXPECT_FALSE(rsa_helper::get_rsa_keypair(true).has_value());
  EXPECT_EXIT_PRINTING(rsa_helper::get_rsa_keypair(), -7,
                       "^#Error: RSA Keypair not found in database!\n$");
  // Only the newest row counts: a NULL private key there hides older pairs.
  const auto& keys = testing::small_keys();
  sql("INSERT INTO rsa (privkey, pubkey) VALUES ('" + keys.private_hex + "', '" + keys.public_hex +
      "')");
  sql("INSERT INTO rsa (privkey, pubkey) VALUES (NULL, 'k')");
  // The valid older pair is not used as a fallback. The capture keeps any warning about several
  // rows out of the test output.
  capture_stdout([] { EXPECT_FALSE(rsa_helper::get_rsa_keypair(true).has_value()); });
}

TEST_F(IdentityTest, StoredTextsThatAreNoKeysFailToParse) {
  struct Case {
    const char* private_text;
    const char* public_text;
  };
  // The private texts are, in turn, empty, not hex digits, valid hex that holds no key, and an odd
  // number of digits.
  const Case cases[] = {{"", ""}, {"zz", "00"}, {"3000", "3000"}, {"abc", ""}};
  for (const Case& c : cases) {
    sql(std::string("INSERT INTO rsa (privkey, pubkey) VALUES ('") + c.private_text + "', '" +
        c.public_text + "')");
    // Passing true excuses a missing pair, not an unreadable one. Earlier rows can stay, because
    // the newest row is the one parsed.
    capture_stdout([&] { EXPECT_ANY_THROW(rsa_helper::get_rsa_keypair(true)) << c.private_text; });
  }
}

}  // namespace
}  // namespace trelmovane
