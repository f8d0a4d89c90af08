// The openssl command, an independent implementation, reads what the node
// writes and writes what the node reads: signatures, OAEP ciphertexts, legacy
// digests and DER key files, with the node's 4096-bit key size.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/command.hpp"
#include "support/keys.hpp"
#include "support/node_folder.hpp"
#include "support/system.hpp"
#include "support/temporary_folder.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"
#include "util/text.hpp"

namespace trelmovane {
namespace {

using rsa_helper::Key;

class OpenSslCommand : public testing::NodeFolderTest {
 protected:
  void SetUp() override {
    testing::NodeFolderTest::SetUp();
    TRELMOVANE_SKIP_ON_WINDOWS("the openssl command is a Linux program");
    private_key_ = rsa_helper::import_hex_key(testing::identity_keys().private_hex);
    public_key_ = rsa_helper::import_hex_key(testing::identity_keys().public_hex);
    ASSERT_TRUE(rsa_helper::save_key("private.der", private_key_));
    ASSERT_TRUE(rsa_helper::save_key("public.der", public_key_));
  }

  static void write(const std::string& name, const Bytes& bytes) {
    testing::write_file(
        name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  static Bytes read(const std::string& name) {
    const std::string content = testing::read_file(name);
    return Bytes(content.begin(), content.end());
  }
  // Runs the openssl command with `arguments` (words separated by spaces);
  // true when it succeeds.
  static bool openssl(const std::string& arguments) {
    return testing::run_command({.program = "openssl", .arguments = testing::words(arguments)})
               .status == 0;
  }

  static constexpr const char* kOaepSha1 =
      " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1";

  Key private_key_;
  Key public_key_;
};

TEST_F(OpenSslCommand, SignaturesAreStandardPkcs1Sha512BothWays) {
  const Bytes message =
      rsa_helper::_make_address_string("10.0.0.1", "46000", testing::identity_keys().public_hex);
  write("message", message);
  write("ours.sig", rsa_helper::create_digest(message, private_key_));
  EXPECT_TRUE(openssl("dgst -sha512 -keyform DER -verify public.der -signature ours.sig message"));

  ASSERT_TRUE(openssl("dgst -sha512 -keyform DER -sign private.der -out theirs.sig message"));
  EXPECT_TRUE(rsa_helper::verify_digest(message, public_key_, read("theirs.sig")));
}

TEST_F(OpenSslCommand, KeyTransportIsStandardOaepSha1BothWays) {
  const Bytes message(470, 0xa5);
  write("message", message);
  write("ours.bin", rsa_helper::pub_encrypt(public_key_, message));
  ASSERT_TRUE(openssl(
      std::string("pkeyutl -decrypt -keyform DER -inkey private.der -in ours.bin -out plain") +
      kOaepSha1));
  EXPECT_EQ(read("plain"), message);

  ASSERT_TRUE(openssl(
      std::string(
          "pkeyutl -encrypt -pubin -keyform DER -inkey public.der -in message -out theirs.bin") +
      kOaepSha1));
  EXPECT_EQ(rsa_helper::prv_decrypt(private_key_, read("theirs.bin")), message);
}

// The legacy digest is a PKCS #1 v1.5 SHA-256 signature over the SHA-256 hex
// form, once its integer is written back as 512 big-endian bytes.
TEST_F(OpenSslCommand, LegacyDigestIsAPkcs1Sha256SignatureOfTheHexForm) {
  const Bytes digest = rsa_helper::create_digest_old(Bytes{'d', 'a', 't', 'a'}, private_key_);
  const std::string digits(digest.begin() + 2, digest.end());
  write("hexform", rsa_helper::_sha("data"));
  write("legacy.sig", detail::from_hex(std::string(1024 - digits.size(), '0') + digits));
  EXPECT_TRUE(
      openssl("dgst -sha256 -keyform DER -verify public.der -signature legacy.sig hexform"));
}

}  // namespace
}  // namespace trelmovane
