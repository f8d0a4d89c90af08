// Signatures and key transport against the public Wycheproof vectors, through
// the node's own operations.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "crypto/vector_file.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"
#include "trelmovane/errors.hpp"

namespace trelmovane {
namespace {

using rsa_helper::Key;
using testing::read_vectors;

// Counts the rows of each verdict that were really checked; a row whose result is neither "valid"
// nor "invalid" goes into neither count.
struct Tally {
  int valid = 0;
  int invalid = 0;
};

class SignatureVerificationVectors : public ::testing::TestWithParam<int> {};

TEST_P(SignatureVerificationVectors, AcceptValidAndRejectInvalidSignatures) {
  const auto cases = read_vectors("rsa_pkcs1v15_sha512_" + std::to_string(GetParam()) + ".tsv");
  ASSERT_FALSE(cases.empty());
  // Nearly every row uses the file's one key; a few test other keys (exponent 3).
  std::map<std::string, Key> keys;
  Tally tally;
  for (const auto& test : cases) {
    // The hex text itself is the map key. try_emplace adds a default Key only for a text not met
    // before and then sets `fresh`, so each distinct key is imported once however many rows share
    // it.
    auto [entry, fresh] = keys.try_emplace(test.text("keyDer"));
    if (fresh) entry->second = rsa_helper::import_hex_key(test.text("keyDer"));
    // Runs for every row, whatever its verdict. A row with a third result, such as Wycheproof's
    // "acceptable", may verify or not, but an exception would still fail the test.
    const bool verified =
        rsa_helper::verify_digest(test.bytes("msg"), entry->second, test.bytes("sig"));
    const std::string& result = test.text("result");
    if (result == "valid") {
      EXPECT_TRUE(verified) << test.name();
      ++tally.valid;
    } else if (result == "invalid") {
      EXPECT_FALSE(verified) << test.name() << " " << test.text("flags");
      ++tally.invalid;
    }
  }
  // Guards against a file whose result column holds other words: no expectation would run, and the
  // test would pass without having checked a signature.
  EXPECT_GT(tally.valid, 0);
  EXPECT_GT(tally.invalid, 0);
}

INSTANTIATE_TEST_SUITE_P(KeySizes, SignatureVerificationVectors,
                         ::testing::Values(2048, 3072, 4096));

TEST(SignatureGenerationVectors, SignExactlyAndVerify) {
  const auto cases = read_vectors("rsa_pkcs1v15_sha512_siggen.tsv");
  ASSERT_FALSE(cases.empty());
  for (const auto& test : cases) {
    const Key private_key = rsa_helper::import_hex_key(test.text("privateKeyPkcs1Der"));
    const Key public_key = rsa_helper::import_hex_key(test.text("keyDer"));
    const Bytes signature = rsa_helper::create_digest(test.bytes("msg"), private_key);
    // Every row, acceptable ones included, carries the one deterministic signature.
    EXPECT_EQ(signature, test.bytes("sig")) << test.name();
    // Uses the separately imported public key, which also shows that the row's two keys belong
    // together.
    EXPECT_TRUE(rsa_helper::verify_digest(test.bytes("msg"), public_key, signature)) << test.name();
  }
}

class OaepDecryptionVectors : public ::testing::TestWithParam<int> {};

TEST_P(OaepDecryptionVectors, DecryptValidAndRefuseInvalidCiphertexts) {
  const auto cases = read_vectors("rsa_oaep_sha1_" + std::to_string(GetParam()) + ".tsv");
  ASSERT_FALSE(cases.empty());
  Tally tally;
  for (const auto& test : cases) {
    const Key key = rsa_helper::import_hex_key(test.text("privateKeyPkcs1Der"));
    const std::string& result = test.text("result");
    // Tested before the result, because a row with a label has to be refused even where the
    // vectors call it "valid". Such rows enter neither count.
    if (!test.text("label").empty()) {
      // The label is fixed empty: a ciphertext made under another label is refused.
      EXPECT_THROW(rsa_helper::prv_decrypt(key, test.bytes("ct")), CryptoError) << test.name();
    } else if (result == "valid") {
      EXPECT_EQ(rsa_helper::prv_decrypt(key, test.bytes("ct")), test.bytes("msg")) << test.name();
      ++tally.valid;
    } else if (result == "invalid") {
      EXPECT_THROW(rsa_helper::prv_decrypt(key, test.bytes("ct")), CryptoError)
          << test.name() << " " << test.text("flags");
      ++tally.invalid;
    }
  }
  EXPECT_GT(tally.valid, 0);
  // Only the 2048-bit file is required to hold refused rows without a label; for the other sizes
  // their absence passes.
  if (GetParam() == 2048) {
    EXPECT_GT(tally.invalid, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(KeySizes, OaepDecryptionVectors, ::testing::Values(2048, 3072, 4096));

}  // namespace
}  // namespace trelmovane
