// The errors that the node's main program meets through the library, one test
// per row of the second table of docs/errors.md: each names the file or the
// operation, and leaves what was stored as it was.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/keys.hpp"
#include "support/node_folder.hpp"
#include "support/system.hpp"
#include "support/temporary_folder.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/registry/address_registry.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

namespace trelmovane {
namespace {

namespace fs = std::filesystem;
using testing::capture_stdout;

// --- Keys of the wrong type ---------------------------------------------------

TEST(WrongKeyTypes, APublicKeyWhereThePrivateOneIsNeededIsNamedAsSuch) {
  const rsa_helper::Key public_key = rsa_helper::import_hex_key(testing::small_keys().public_hex);
  const Bytes message{'h', 'i'};
  struct Case {
    const char* operation;
    std::function<void()> call;
    const char* message;
  };
  // Every call gets the public half, so each must throw before it makes any output. The 128 bytes
  // given to prv_decrypt are the length the small key expects, so the key type is what gets
  // reported, not the size.
  const Case cases[] = {
      {"create_digest", [&] { rsa_helper::create_digest(message, public_key); },
       "cannot sign: the key is a public key, the private key is needed"},
      {"create_address_digest",
       [&] { rsa_helper::create_address_digest(public_key, "10.0.0.1", "46000", "key"); },
       "cannot sign: the key is a public key, the private key is needed"},
      {"create_digest_old", [&] { rsa_helper::create_digest_old(message, public_key); },
       "cannot sign: the key is a public key, the private key is needed"},
      {"prv_decrypt", [&] { rsa_helper::prv_decrypt(public_key, Bytes(128, 1)); },
       "cannot decrypt: the key is a public key, the private key is needed"},
      {"private_key_hex", [&] { rsa_helper::private_key_hex(public_key); },
       "cannot write the private hex key text: the key is a public key, the private key is needed"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // ADD_FAILURE records the failure without leaving the loop, so one operation that accepts
      // the key does not hide the results of the rest.
      ADD_FAILURE() << c.operation << " accepted a public key";
    } catch (const CryptoError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.operation;
    }
  }
}

TEST(BadCiphertexts, AreRefusedNamingTheOperation) {
  const rsa_helper::Key private_key = rsa_helper::import_hex_key(testing::small_keys().private_hex);
  const rsa_helper::Key other_public =
      rsa_helper::import_hex_key(testing::other_small_keys().public_hex);
  // This ciphertext has the full 128 bytes, so it passes the length check and fails only in the
  // decryption itself.
  const Bytes for_another_node = rsa_helper::pub_encrypt(other_public, Bytes{'k', 'e', 'y'});
  struct Case {
    const char* name;
    Bytes ciphertext;
    const char* message_start;
  };
  // The second case drops the first byte, 128 - 1 = 127, and must be stopped by the length check,
  // which has its own message.
  const Case cases[] = {
      {"encrypted for another key", for_another_node, "cannot decrypt the ciphertext: "},
      {"cut short", Bytes(for_another_node.begin() + 1, for_another_node.end()),
       "cannot decrypt: the ciphertext is 127 bytes long, not 128"},
  };
  for (const Case& c : cases) {
    try {
      rsa_helper::prv_decrypt(private_key, c.ciphertext);
      ADD_FAILURE() << c.name << " was decrypted";
    } catch (const CryptoError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(c.message_start))
          << c.name << ": " << error.what();
    }
  }
}

// The DER encoding of a fresh P-256 key: private (SEC 1) or public (SubjectPublicKeyInfo).
std::string ec_key_der(bool private_half) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  // A null pointer makes the i2d functions allocate the buffer themselves, which is why it is
  // released with OPENSSL_free below. They return zero or less on failure, which becomes an empty
  // string.
  unsigned char* der = nullptr;
  const int length = private_half ? i2d_PrivateKey(key, &der) : i2d_PUBKEY(key, &der);
  std::string bytes(reinterpret_cast<const char*>(der),
                    static_cast<std::size_t>(length > 0 ? length : 0));
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return bytes;
}

class KeyFileErrorsTest : public testing::NodeFolderTest {};

TEST_F(KeyFileErrorsTest, AFileWithoutAnRsaKeyIsNamed) {
  struct Case {
    const char* file;
    std::string content;
  };
  // The cases fail for different reasons: well-formed DER of another algorithm, private and
  // public, then PEM text instead of DER, then no bytes at all. The message must start the same
  // way for each.
  const Case cases[] = {
      {"ec_private.der", ec_key_der(true)},
      {"ec_public.der", ec_key_der(false)},
      {"rsa.pem",
       "-----BEGIN PUBLIC KEY-----\nMFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAK\n-----END PUBLIC "
       "KEY-----\n"},
      {"empty.der", ""},
  };
  for (const Case& c : cases) {
    testing::write_file(c.file, c.content);
    try {
      rsa_helper::load_key(c.file);
      ADD_FAILURE() << c.file << " was loaded";
    } catch (const CryptoError& error) {
      EXPECT_TRUE(
          std::string(error.what())
              .starts_with(std::string("the key file '") + c.file + "' holds no RSA key in DER: "))
          << error.what();
    }
  }
  // A file that cannot be read is reported, not thrown.
  std::optional<rsa_helper::Key> key;
  // The key is declared outside the lambda because the capture returns only the printed text. The
  // result has to be checked separately, and must be empty.
  EXPECT_EQ(capture_stdout([&] { key = rsa_helper::load_key("missing.der"); }),
            "Exception raised at load key file No such file or directory: 'missing.der'\n");
  EXPECT_FALSE(key.has_value());
}

// --- Translation files and settings -------------------------------------------

class LibraryErrorsTest : public testing::NodeFolderTest {
 protected:
  // The base setup comes first, and the database must exist before the row can be inserted. The
  // trans folder is left empty, which a later test relies on to remove it.
  void SetUp() override {
    NodeFolderTest::SetUp();
    create_database();
    sql("INSERT INTO rsa (privkey, pubkey) VALUES ('private', 'OWN')");
    fs::create_directory("trans");
  }
};

TEST_F(LibraryErrorsTest, ACorruptTranslationFileIsNamedAndLeftAsItIs) {
  // The fixed seed gives the same noise on every run, since the standard defines the output of
  // mt19937. The bytes lack the header SQLite looks for, which gives code 26.
  std::mt19937 random(3);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string path = node_folder::translation_file("photos");
  testing::write_file(path, noise);
  // The expected path is the absolute one, with make_preferred turning its slashes into the
  // separators of the platform.
  const std::string message = "file is not a database (SQLite code 26, database " +
                              (folder() / path).make_preferred().string() + ")";
  const std::function<void()> operations[] = {
      [] { address_registry::get_addresses_from_translation_file("photos"); },
      [] { address_registry::verify_addres_database("photos"); },
      [] { address_registry::set_addresses("photos"); },
  };
  // The same file serves all three operations in turn, so a change made by one would reach the
  // next and show in the final comparison.
  for (const auto& operation : operations) {
    try {
      capture_stdout(operation);
      ADD_FAILURE() << "a corrupt translation file was read";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
  EXPECT_EQ(testing::read_file(path), noise);
}

TEST_F(LibraryErrorsTest, AMissingTranslationFolderIsNamed) {
  // fs::remove deletes a folder only when it is empty, as the setup left it.
  fs::remove("trans");
  ::testing::internal::CaptureStdout();
  // The capture is started and ended by hand because the printed text is needed after the throw; a
  // helper that returns the text could not hand it over when the call inside throws.
  try {
    address_registry::create_address_registry_file("photos");
    ADD_FAILURE() << "a file was created without its folder";
  } catch (const DatabaseError& error) {
    // The thrown message names the final file by its relative path, while the printed one names
    // the temporary file by its full path.
    EXPECT_STREQ(error.what(),
                 "cannot open the address translation file (SQLite code 14, database "
                 "trans/photos_tr.atf)");
  }
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // The separator is a wide character on Windows, hence the cast to char.
  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  const std::string trans = folder().string() + separator + "trans";
  // The file is built beside its final name, in the folder that is missing.
  EXPECT_NE(
      printed.find("DatabaseError: unable to open database file: the folder " + trans +
                   " does not exist (SQLite code 14, database " + trans + separator + ".building-"),
      std::string::npos)
      << printed;
}

TEST_F(LibraryErrorsTest, AnExclusionPatternThatIsNoRegularExpressionIsNamed) {
  sql("UPDATE configuration_string SET value = '10.(0' WHERE name = 'exclude_ip_list'");
  try {
    capture_stdout([] { database_query::insert_node("192.0.2.1", 46000, "KEY"); });
    ADD_FAILURE() << "the pattern was accepted";
  } catch (const FormatError& error) {
    EXPECT_EQ(std::string(error.what()),
              "the exclude_ip_list setting \"10.(0\" is not a valid regular expression (RE2 "
              "syntax): missing ): 10.(0");
  }
  // The count of zero shows that the bad pattern stopped the insertion before a node row was
  // stored.
  EXPECT_EQ(database_connection::query_one("SELECT COUNT(*) FROM node"), Value{std::int64_t{0}});
}

// A pattern of any size is quoted in a message of bounded size.
TEST_F(LibraryErrorsTest, AHugeExclusionPatternIsCutInTheMessage) {
  // hex() writes two digits per byte, so 524288 zero bytes become 1048576 characters, and the
  // parenthesis makes 1048577, the size the message must quote. That parenthesis is never closed,
  // so the pattern is invalid.
  sql("UPDATE configuration_string SET value = '(' || hex(zeroblob(524288)) WHERE name = "
      "'exclude_ip_list'");
  try {
    capture_stdout([] { database_query::insert_node("192.0.2.1", 46000, "KEY"); });
    ADD_FAILURE() << "the pattern was accepted";
  } catch (const FormatError& error) {
    const std::string message = error.what();
    EXPECT_LT(message.size(), 1000u) << message.substr(0, 1000);
    EXPECT_TRUE(message.starts_with("the exclude_ip_list setting \"(000")) << message;
    EXPECT_NE(message.find("... (1048577 bytes)\" is not a valid regular expression"),
              std::string::npos)
        << message;
  }
}

#ifndef _WIN32
// Descriptors taken until the process has none left, given back after.
class DescriptorsExhausted {
 public:
  // Only the soft limit is lowered, to 256 at most, which keeps the loop short. A soft limit of
  // 1024 becomes 256, one of 100 stays. The hard limit is untouched, so the old value can be
  // restored without privileges.
  DescriptorsExhausted() {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    rlimit lower = before_;
    lower.rlim_cur = std::min<rlim_t>(before_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &lower);
    // Each dup takes one more descriptor until the limit makes it return -1, which ends the loop.
    for (int fd; (fd = ::dup(0)) >= 0;) taken_.push_back(fd);
  }
  // A copy would close the same descriptor numbers a second time, so copying is ruled out.
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;
  ~DescriptorsExhausted() {
    for (const int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &before_);
  }

 private:
  rlimit before_{};
  std::vector<int> taken_;
};
#endif

// SQLite says only "unable to open database file"; the cause is no file's.
TEST_F(LibraryErrorsTest, RunningOutOfDescriptorsIsSaidSo) {
  TRELMOVANE_SKIP_ON_WINDOWS("limits descriptors with setrlimit");
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' checks open a pipe of their own, and there is no descriptor "
                  "left for it";
#endif
#ifndef _WIN32
  std::string message;
  // The query must open a connection: none is held from the setup.
  default_node().close();
  // The capture holds its file open from before the descriptors run out.
  const std::string printed = capture_stdout([&] {
    // The object lives to the end of the lambda, so the descriptors are back before the capture is
    // read, even if another exception passes through.
    const DescriptorsExhausted exhausted;
    try {
      database_connection::query_one("SELECT COUNT(*) FROM node");
    } catch (const DatabaseError& error) {
      message = error.what();
    }
  });
  EXPECT_TRUE(
      printed.starts_with("DatabaseError: unable to open database file: the process is "
                          "out of file descriptors (too many open files) (SQLite code 14"))
      << printed;
  // Had the query not thrown, the message would still be empty and this check would fail, so the
  // lambda needs no failure of its own.
  EXPECT_TRUE(message.starts_with("cannot open the node database (SQLite code 14")) << message;
#endif
}

}  // namespace
}  // namespace trelmovane
