#include <gtest/gtest.h>

#include <fstream>

#include "support/command.hpp"
#include "support/keys.hpp"
#include "support/node_folder.hpp"
#include "support/system.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"
#include "trelmovane/errors.hpp"
#include "util/text.hpp"

namespace trelmovane {
namespace {

// Asks the openssl command, an independent reader, to parse a DER file;
// returns its exit status. `command` holds openssl's arguments before -in.
int openssl_parses(const std::string& hex, const std::string& command) {
  testing::TemporaryFolder folder;
  const auto file = folder.path() / "key.der";
  const Bytes der = detail::from_hex(hex);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
  std::vector<std::string> arguments = testing::words(command);
  arguments.insert(arguments.end(), {"-in", file.string()});
  return testing::run_command({.program = "openssl", .arguments = arguments}).status;
}

TEST(GenerateRsaKeypair, IdentityKeysAre4096BitWithExponent65537InTheStandardEncodings) {
  const auto& keys = testing::identity_keys();
  const rsa_helper::Key key = rsa_helper::import_hex_key(keys.public_hex);
  // SubjectPublicKeyInfo of a 4096-bit modulus and exponent 65537 ends in 0203010001.
  EXPECT_EQ(keys.public_hex.substr(keys.public_hex.size() - 10), "0203010001");
  EXPECT_EQ(keys.public_hex.size(), 2u * 550u);
  // PKCS #1 starts with the version INTEGER 0 right after the outer SEQUENCE.
  EXPECT_EQ(keys.private_hex.substr(8, 6), "020100");
  EXPECT_NE(keys.private_hex.substr(14, 4), "300d");  // no PKCS #8 algorithm identifier
  TRELMOVANE_SKIP_ON_WINDOWS("the openssl command that reads the keys is a Linux program");
  // PKCS #1 RSAPrivateKey, not PKCS #8: the openssl rsa command reads it with -traditional
  // semantics.
  EXPECT_EQ(openssl_parses(keys.private_hex, "rsa -inform DER -check -noout"), 0);
  EXPECT_EQ(openssl_parses(keys.public_hex, "pkey -pubin -inform DER -noout"), 0);
}

TEST(GenerateRsaKeypair, PrintsItsLineAndGivesMatchingHalves) {
  std::string public_from_private, public_half;
  const std::string out = testing::capture_stdout([&] {
    const rsa_helper::KeyPair pair = rsa_helper::generate_rsa_keypair(1024);
    public_from_private = rsa_helper::public_key_hex(pair.private_key);
    public_half = rsa_helper::public_key_hex(pair.public_key);
    EXPECT_THROW(rsa_helper::private_key_hex(pair.public_key), CryptoError);
  });
  EXPECT_EQ(out, "Generating RSA Key pair, please wait...\n");
  EXPECT_EQ(public_from_private, public_half);
}

TEST(ImportHexKey, RefusesWhatIsNotAnRsaKey) {
  EXPECT_THROW(rsa_helper::import_hex_key("0g"), FormatError);
  EXPECT_THROW(rsa_helper::import_hex_key(""), CryptoError);
  EXPECT_THROW(rsa_helper::import_hex_key("300a"), CryptoError);
  EXPECT_THROW(rsa_helper::import_hex_key(testing::small_keys().public_hex + "00"), CryptoError);
}

}  // namespace
}  // namespace trelmovane
