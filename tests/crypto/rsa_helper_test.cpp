/*
 * Exercises the RSA helper in one process: signatures, address digests, key transport, the older
 * hex digests and DER key files. The small keys are imported once into function-local statics and
 * shared, and an environment fills them before the first test runs. Much of the checking goes
 * through captured standard output, because the code under test reports some conditions by
 * printing, others by returning false or an empty optional, and others by throwing CryptoError or
 * FormatError. Typical tests make a value with the private key, check it with the public key, then
 * change one byte, the key or the length and expect refusal.
 */
#include "trelmovane/crypto/rsa_helper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/platform.hpp"
#include "support/access.hpp"
#include "support/keys.hpp"
#include "support/node_folder.hpp"
#include "trelmovane/errors.hpp"
#include "util/text.hpp"

namespace trelmovane {
namespace {

using rsa_helper::Key;
namespace fs = std::filesystem;

// Compared with the whole captured output, so the text and its final newline must match exactly,
// and a second warning would fail the test too.
constexpr char kWarning[] =
    "Warning: create_digest was called with non-bytes variable: auto encodes it to bytes\n";

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The static is initialised on the first call, and the returned reference stays valid until the
// program exits, so tests can hold it freely.
const Key& small_private() {
  static const Key key = rsa_helper::import_hex_key(testing::small_keys().private_hex);
  return key;
}
const Key& small_public() {
  static const Key key = rsa_helper::import_hex_key(testing::small_keys().public_hex);
  return key;
}
const Key& other_public() {
  static const Key key = rsa_helper::import_hex_key(testing::other_small_keys().public_hex);
  return key;
}

// The test keys are generated quietly by capturing standard output, which
// cannot nest: make them before any test captures what it prints.
class GenerateKeysFirst : public ::testing::Environment {
 public:
  // The calls are made for their side effect: each one fills the static inside its accessor, so
  // later calls within a capture just return a reference.
  void SetUp() override {
    small_private();
    small_public();
    other_public();
  }
};
// The initialiser of this variable registers the environment before main runs. Googletest takes
// ownership of the object and deletes it, so it must not be deleted here.
const auto* const kKeys = ::testing::AddGlobalTestEnvironment(new GenerateKeysFirst);

// ---- create_digest / verify_digest --------------------------------------------

TEST(CreateDigest, TextAndItsBytesGiveOneSignatureAndOnlyTextWarns) {
  // The ü and the ß take two bytes each in UTF-8, so these 11 characters are signed as 13 bytes. A
  // conversion that went through another encoding would give a different signature from bytes_of.
  const std::string text = "grüße, node";  // UTF-8
  Bytes from_text, from_bytes, again;
  EXPECT_EQ(testing::capture_stdout(
                [&] { from_text = rsa_helper::create_digest(text, small_private()); }),
            kWarning);
  EXPECT_EQ(testing::capture_stdout([&] {
              from_bytes = rsa_helper::create_digest(bytes_of(text), small_private());
              again = rsa_helper::create_digest(bytes_of(text), small_private());
            }),
            "");
  EXPECT_EQ(from_text, from_bytes);
  EXPECT_EQ(again, from_bytes) << "PKCS #1 v1.5 signatures are deterministic";
  EXPECT_EQ(from_bytes.size(), 128u);  // k for a 1024-bit key
}

TEST(CreateDigest, RefusesAKeyWithoutPrivateHalf) {
  EXPECT_THROW(rsa_helper::create_digest(bytes_of("m"), small_public()), CryptoError);
  EXPECT_THROW(rsa_helper::create_digest_old(bytes_of("m"), small_public()), CryptoError);
}

TEST(VerifyDigest, AcceptsOnlyTheExactMessageSignatureAndKey) {
  const Bytes message = bytes_of("the node at 10.0.0.1");
  const Bytes signature = rsa_helper::create_digest(message, small_private());

  Bytes other_message = message;
  other_message.back() ^= 0x01;
  Bytes first_byte_changed = signature;
  // Flipping the top bit moves the signature's integer by 2^1023, while the change to the last
  // byte moves it by 1. Both ends of the number are covered.
  first_byte_changed.front() ^= 0x80;
  Bytes last_byte_changed = signature;
  last_byte_changed.back() ^= 0x01;
  const Bytes one_byte_shorter(signature.begin() + 1, signature.end());
  Bytes one_byte_longer = signature;
  // The added zero leaves the integer unchanged, so arithmetic alone would still accept it. The
  // refusal has to come from the length, 129 bytes where the key takes exactly 128.
  one_byte_longer.insert(one_byte_longer.begin(), 0);

  // The members are references, so the table copies no buffers. The Bytes{} written in the table
  // lives as long as the array, because brace initialisation of an aggregate extends a temporary
  // bound to a reference member.
  struct Case {
    const char* name;
    const Bytes& message;
    const Key& key;
    const Bytes& signature;
    bool expected;
  };
  const Case cases[] = {
      {"the signed message", message, small_public(), signature, true},
      {"with the private key", message, small_private(), signature, true},
      {"another message", other_message, small_public(), signature, false},
      {"first signature byte changed", message, small_public(), first_byte_changed, false},
      {"last signature byte changed", message, small_public(), last_byte_changed, false},
      {"one byte shorter", message, small_public(), one_byte_shorter, false},
      {"a leading zero added", message, small_public(), one_byte_longer, false},
      {"empty signature", message, small_public(), Bytes{}, false},
      {"another key", message, other_public(), signature, false},
  };
  // A signature that does not match is an ordinary result: verify_digest returns false without
  // printing or throwing, even for an empty or wrongly sized one.
  const std::string printed = testing::capture_stdout([&] {
    for (const Case& c : cases) {
      EXPECT_EQ(rsa_helper::verify_digest(c.message, c.key, c.signature), c.expected) << c.name;
    }
  });
  EXPECT_EQ(printed, "");
}

TEST(VerifyDigest, TheEmptyMessageCanBeSignedAndVerified) {
  const Bytes signature = rsa_helper::create_digest(Bytes{}, small_private());
  EXPECT_TRUE(rsa_helper::verify_digest(Bytes{}, small_public(), signature));
  // Bytes{0} is a message of one zero byte, not an empty one, so the signature of the empty
  // message must not fit it.
  EXPECT_FALSE(rsa_helper::verify_digest(Bytes{0}, small_public(), signature));
}

// ---- address digests ----------------------------------------------------------

TEST(MakeAddressString, JoinsTheThreePiecesGivenAsTextOrBytes) {
  const Bytes expected = bytes_of("10.0.0.1_46000_ab12_end");
  const Bytes ip = bytes_of("10.0.0.1"), port = bytes_of("46000"), key = bytes_of("ab12");
  EXPECT_EQ(rsa_helper::_make_address_string("10.0.0.1", "46000", "ab12"), expected);
  // Text and bytes may be mixed in any position, so the calls below vary which argument is which
  // and expect the same result.
  EXPECT_EQ(rsa_helper::_make_address_string(ip, "46000", "ab12"), expected);
  EXPECT_EQ(rsa_helper::_make_address_string("10.0.0.1", port, "ab12"), expected);
  EXPECT_EQ(rsa_helper::_make_address_string(std::string("10.0.0.1"), "46000", key), expected);
  EXPECT_EQ(rsa_helper::_make_address_string(ip, port, key), expected);
  // With empty pieces just the separators remain: two underscores between the three pieces and the
  // one that begins "_end", three in all.
  EXPECT_EQ(rsa_helper::_make_address_string("", "", ""), bytes_of("___end"));
}

TEST(AddressDigest, VerifiesForTheSignedAddressOnly) {
  const std::string& own_key = testing::small_keys().public_hex;
  Bytes digest;
  const std::string printed = testing::capture_stdout([&] {
    digest = rsa_helper::create_address_digest(small_private(), "10.0.0.1", "46000", own_key);
  });
  EXPECT_EQ(printed, "") << "the address string is bytes: no warning";
  // Equality is a valid check because these signatures are deterministic. It pins the address
  // digest to a plain create_digest over the joined address string.
  EXPECT_EQ(digest,
            rsa_helper::create_digest(
                rsa_helper::_make_address_string("10.0.0.1", "46000", own_key), small_private()));

  const Bytes signed_address = rsa_helper::_make_address_string("10.0.0.1", "46000", own_key);
  EXPECT_TRUE(rsa_helper::verify_address_digest(signed_address, digest, small_public()));
  EXPECT_FALSE(rsa_helper::verify_address_digest(
      rsa_helper::_make_address_string("10.0.0.1", "46001", own_key), digest, small_public()));
  EXPECT_FALSE(rsa_helper::verify_address_digest(signed_address, digest, other_public()));
}

// ---- key transport ------------------------------------------------------------

TEST(KeyTransport, A4096BitKeyCarriesUpTo470Bytes) {
  const Key private_key = rsa_helper::import_hex_key(testing::identity_keys().private_hex);
  const Key public_key = rsa_helper::import_hex_key(testing::identity_keys().public_hex);
  // OAEP with SHA-1 uses 2 * 20 + 2 = 42 bytes of the 512-byte block, which leaves 470. The
  // lengths cover empty, smallest and largest, and the ciphertext is 512 bytes whatever the
  // message length. One byte more, 471, must throw rather than be cut.
  for (const std::size_t length : {0u, 1u, 470u}) {
    const Bytes message(length, 0x5a);
    const Bytes ciphertext = rsa_helper::pub_encrypt(public_key, message);
    EXPECT_EQ(ciphertext.size(), 512u) << length;
    EXPECT_EQ(rsa_helper::prv_decrypt(private_key, ciphertext), message) << length;
  }
  EXPECT_THROW(rsa_helper::pub_encrypt(public_key, Bytes(471, 0x5a)), CryptoError);
}

TEST(KeyTransport, EachEncryptionIsFreshAndDecryptsToTheMessage) {
  const Bytes message = bytes_of("a 32-byte AES key goes here.....");
  const Bytes first = rsa_helper::pub_encrypt(small_public(), message);
  const Bytes second = rsa_helper::pub_encrypt(small_public(), message);
  // OAEP mixes a fresh random seed into each encryption, so equal messages must not give equal
  // ciphertexts.
  EXPECT_NE(first, second);
  EXPECT_EQ(rsa_helper::prv_decrypt(small_private(), first), message);
  EXPECT_EQ(rsa_helper::prv_decrypt(small_private(), second), message);
}

TEST(KeyTransport, DecryptionRefusesWhatOaepRejects) {
  const Bytes ciphertext = rsa_helper::pub_encrypt(small_public(), bytes_of("secret"));
  Bytes tampered = ciphertext;
  // Changing one bit makes the RSA operation yield an unrelated block, which then fails the OAEP
  // padding check.
  tampered[10] ^= 0x01;
  EXPECT_THROW(rsa_helper::prv_decrypt(small_private(), tampered), CryptoError);
  EXPECT_THROW(rsa_helper::prv_decrypt(small_public(), ciphertext), CryptoError);
  const Key other_private = rsa_helper::import_hex_key(testing::other_small_keys().private_hex);
  EXPECT_THROW(rsa_helper::prv_decrypt(other_private, ciphertext), CryptoError);
  EXPECT_THROW(rsa_helper::prv_decrypt(small_private(), Bytes{}), CryptoError);
}

// A ciphertext whose integer happens to start with a zero byte still has k
// bytes; without that byte it is no longer a ciphertext of this key.
TEST(KeyTransport, DecryptionRefusesACiphertextShorterThanTheModulus) {
  const Bytes message = bytes_of("short");
  Bytes ciphertext;
  // The leading byte is zero about once in 128 to 256 encryptions, depending on the modulus, so
  // 5000 attempts practically always find one. Repeating the same message works because each
  // encryption is randomised.
  for (int attempt = 0; attempt < 5000; ++attempt) {
    ciphertext = rsa_helper::pub_encrypt(small_public(), message);
    if (ciphertext.front() == 0) break;
  }
  // The loop can also end without a match, and then the checks below would test an ordinary
  // ciphertext, so the test stops here in that case.
  ASSERT_EQ(ciphertext.front(), 0) << "no ciphertext with a leading zero byte came up";
  EXPECT_EQ(rsa_helper::prv_decrypt(small_private(), ciphertext), message);
  EXPECT_THROW(
      rsa_helper::prv_decrypt(small_private(), Bytes(ciphertext.begin() + 1, ciphertext.end())),
      CryptoError);
}

// ---- legacy digests -----------------------------------------------------------

TEST(Sha, GivesTheLowerCaseHexOfSha256ForTextAndBytesAlike) {
  const std::string printed = testing::capture_stdout([] {
    // The result is the 64 hex digits as bytes, not the 32 raw hash bytes. Unlike the signing
    // functions, _sha takes text without a warning.
    EXPECT_EQ(text_of(rsa_helper::_sha("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(rsa_helper::_sha(bytes_of("abc")), rsa_helper::_sha("abc"));
    EXPECT_EQ(text_of(rsa_helper::_sha("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  });
  EXPECT_EQ(printed, "");
}

TEST(LegacyDigest, IsAPrefixedHexIntegerThatVerifiesForItsMessageAndKey) {
  Bytes digest, from_text;
  EXPECT_EQ(testing::capture_stdout(
                [&] { digest = rsa_helper::create_digest_old(bytes_of("data"), small_private()); }),
            "");
  EXPECT_EQ(testing::capture_stdout(
                [&] { from_text = rsa_helper::create_digest_old("data", small_private()); }),
            kWarning);
  EXPECT_EQ(from_text, digest);

  const std::string text = text_of(digest);
  // Guards the access to text[2] below, and requires at least two digits after the prefix.
  ASSERT_GT(text.size(), 3u);
  EXPECT_EQ(text.substr(0, 2), "0x");
  // The integer is written without leading zeros, so the length of the text varies from one
  // signature to another.
  EXPECT_NE(text[2], '0');
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef", 2), std::string::npos) << text;

  const std::string printed = testing::capture_stdout([&] {
    EXPECT_TRUE(rsa_helper::verify_digest_old(bytes_of("data"), small_public(), digest));
    // Verification takes text or bytes and prints no warning for either, although signing text
    // does. A private key also serves, since it contains the public half.
    EXPECT_TRUE(rsa_helper::verify_digest_old("data", small_public(), digest));
    EXPECT_TRUE(rsa_helper::verify_digest_old("data", small_private(), digest));
    EXPECT_FALSE(rsa_helper::verify_digest_old("datA", small_public(), digest));
    EXPECT_FALSE(rsa_helper::verify_digest_old("data", other_public(), digest));
  });
  EXPECT_EQ(printed, "");
}

TEST(LegacyDigest, ReadsTheIntegerInEveryBase16Spelling) {
  const Bytes digest = rsa_helper::create_digest_old(bytes_of("data"), small_private());
  const std::string hex = text_of(digest).substr(2);
  std::string upper = hex;
  // The prefix was cut off before this step, so only digits change here. The "0X" form of the
  // prefix is added separately below.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return static_cast<char>(std::toupper(c)); });
  // One underscore may follow the prefix and one may stand between digits: "1a2b3c" would become
  // "0x_1a2b_3c".
  std::string grouped = "0x_" + hex.substr(0, 4) + "_" + hex.substr(4);

  // Each spelling denotes the same integer: no prefix, upper case, extra leading zeros,
  // surrounding white space, a plus sign, and single underscores. The extra zeros must not count
  // towards the signature's length.
  for (const std::string& spelling :
       {hex, "0X" + upper, "000" + hex, " 0x" + hex + "\n", "+0x" + hex, grouped}) {
    EXPECT_TRUE(rsa_helper::verify_digest_old("data", small_public(), spelling)) << spelling;
  }
  // These are well-formed integers with the wrong value, so the answer is false. Text that is no
  // integer at all, as in the next list, throws FormatError instead.
  for (const std::string& value : {"-0x" + hex, std::string("0x0"), "0x1" + hex}) {
    EXPECT_FALSE(rsa_helper::verify_digest_old("data", small_public(), value)) << value;
  }
  // The list covers missing digits, characters outside base 16, doubled, trailing and leading
  // underscores, a space between digits and a doubled sign.
  for (const char* not_an_integer : {"", "0x", "0xg1", "zz", "0x__1", "1_", "_1", "0x1 2", "--1"}) {
    EXPECT_THROW(rsa_helper::verify_digest_old("data", small_public(), not_an_integer), FormatError)
        << not_an_integer;
  }
}

// A signature that begins with zero bits is written without them (an odd
// number of digits, or a whole zero byte fewer); verification must put them back.
TEST(LegacyDigest, VerifiesAnIntegerShorterThanTheModulus) {
  constexpr std::size_t kFullLength = 2 + 2 * 128;  // "0x" and k = 128 bytes
  bool odd_seen = false;
  for (int attempt = 0; attempt < 5000; ++attempt) {
    // The message has to change on each attempt, because signing the same message again would give
    // the same digest and the same length.
    const std::string message = "message " + std::to_string(attempt);
    const Bytes digest = rsa_helper::create_digest_old(bytes_of(message), small_private());
    if (digest.size() == kFullLength) continue;
    EXPECT_TRUE(rsa_helper::verify_digest_old(message, small_public(), digest)) << message;
    odd_seen = odd_seen || digest.size() % 2 == 1;
    // A full digest has 258 characters. One missing zero digit gives 257, which sets odd_seen; a
    // whole missing zero byte gives 256 or fewer. The test ends once an odd length has been seen
    // and the current digest lacks a full byte, so both kinds of padding have been verified.
    if (odd_seen && digest.size() <= kFullLength - 2) return;
  }
  FAIL() << "no signature with a leading zero byte came up";
}

// ---- DER key files ------------------------------------------------------------

class KeyFiles : public testing::NodeFolderTest {};

TEST_F(KeyFiles, RoundTripThePrivateAndThePublicDerEncoding) {
  ASSERT_TRUE(rsa_helper::save_key("private.der", small_private()));
  ASSERT_TRUE(rsa_helper::save_key("public.der", small_public()));
  // The files are compared as hex with the known encodings, so an error that save_key and load_key
  // shared could not cancel itself out in the round trip.
  EXPECT_EQ(detail::to_hex(bytes_of(platform::read_file("private.der"))),
            testing::small_keys().private_hex);
  EXPECT_EQ(detail::to_hex(bytes_of(platform::read_file("public.der"))),
            testing::small_keys().public_hex);

  const std::optional<Key> loaded_private = rsa_helper::load_key("private.der");
  const std::optional<Key> loaded_public = rsa_helper::load_key("public.der");
  // Both optionals are dereferenced below, so an empty one has to end the test here.
  ASSERT_TRUE(loaded_private && loaded_public);
  EXPECT_EQ(rsa_helper::private_key_hex(*loaded_private), testing::small_keys().private_hex);
  EXPECT_EQ(rsa_helper::public_key_hex(*loaded_public), testing::small_keys().public_hex);
  EXPECT_THROW(rsa_helper::private_key_hex(*loaded_public), CryptoError)
      << "a public key comes back public";
}

TEST_F(KeyFiles, APrivateKeyFileIsOwnerOnlyAlsoWhenItExistedBefore) {
  platform::write_file("secret.der", "an older, world-readable file");
  // Mode 0644 lets group and others read the file. Saving must not keep that mode when it replaces
  // the content.
  fs::permissions("secret.der", static_cast<fs::perms>(0644));
  ASSERT_TRUE(rsa_helper::save_key("secret.der", small_private()));
  // An empty string means the access is as required; other text would appear in the failure
  // message.
  EXPECT_EQ(testing::owner_only_access("secret.der"), "");
  EXPECT_EQ(detail::to_hex(bytes_of(platform::read_file("secret.der"))),
            testing::small_keys().private_hex);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("."))
    names.push_back(entry.path().filename().string());
  // The comparison needs a current directory that held nothing else when the test began.
  EXPECT_EQ(names, std::vector<std::string>{"secret.der"}) << "no temporary file is left behind";
}

TEST_F(KeyFiles, FailuresPrintTheSystemsDescription) {
  // Starts as true, so the first check below shows that save_key itself returned false.
  bool saved = true;
  std::string printed = testing::capture_stdout(
      [&] { saved = rsa_helper::save_key("missing/private.der", small_private()); });
  EXPECT_FALSE(saved);
  EXPECT_EQ(printed,
            "Exception raised at save key file No such file or directory: 'missing/private.der'\n");
  printed = testing::capture_stdout(
      [&] { saved = rsa_helper::save_key("missing/public.der", small_public()); });
  EXPECT_FALSE(saved);
  EXPECT_EQ(printed,
            "Exception raised at save key file No such file or directory: 'missing/public.der'\n");
  // A failed save must not create the missing parent folder.
  EXPECT_FALSE(fs::exists("missing"));

  std::optional<Key> loaded;
  printed = testing::capture_stdout([&] { loaded = rsa_helper::load_key("nothing.der"); });
  EXPECT_FALSE(loaded.has_value());
  EXPECT_EQ(printed,
            "Exception raised at load key file No such file or directory: 'nothing.der'\n");

  // A directory in the target's place makes the save fail although the parent folder is writable.
  // The single entry counted below is this directory itself.
  fs::create_directory("folder.der");
  printed =
      testing::capture_stdout([&] { saved = rsa_helper::save_key("folder.der", small_private()); });
  EXPECT_FALSE(saved);
  EXPECT_EQ(printed, "Exception raised at save key file Is a directory: 'folder.der'\n");
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1)
      << "the temporary file of a failed save is removed";

  printed = testing::capture_stdout([&] { loaded = rsa_helper::load_key("folder.der"); });
  EXPECT_FALSE(loaded.has_value());
  EXPECT_EQ(printed, "Exception raised at load key file Is a directory: 'folder.der'\n");
}

TEST_F(KeyFiles, ContentThatIsNotAKeyIsTheCallersError) {
  // DER begins with the byte 0x30, but this file begins with the character '3', which is 0x33, so
  // parsing fails. The file itself can be read, hence an exception rather than a printed line and
  // an empty optional.
  platform::write_file("hex.der", testing::small_keys().public_hex);  // hex text, not DER
  EXPECT_THROW(rsa_helper::load_key("hex.der"), CryptoError);
  platform::write_file("empty.der", "");
  EXPECT_THROW(rsa_helper::load_key("empty.der"), CryptoError);
}

// No RSA key comes near 64 KiB of DER: a larger file is refused before it is
// read whole, and nothing of it is printed.
TEST_F(KeyFiles, AFileLargerThanAnyKeyIsRefusedUnread) {
  const Bytes der = detail::from_hex(testing::small_keys().private_hex);
  platform::write_file("padded.der", std::string(der.begin(), der.end()));
  // Growing the file fills it with zero bytes up to exactly 65536, the largest size accepted for
  // reading. The refusal here is therefore about the bytes after the key, not the size.
  fs::resize_file("padded.der", 64 * 1024);
  EXPECT_THROW(rsa_helper::load_key("padded.der"), CryptoError) << "bytes after the key";
  // 65537 is the first size over the limit, and the second is far beyond it. Both must give the
  // same message.
  for (const std::uintmax_t size : {std::uintmax_t{64 * 1024 + 1}, std::uintmax_t{300'000'000}}) {
    fs::resize_file("padded.der", size);
    std::string message;
    const std::string printed = testing::capture_stdout([&] {
      // The exception is caught inside the captured function so that the capture can finish and
      // its output be checked. If nothing is thrown, message stays empty and the comparison below
      // fails.
      try {
        rsa_helper::load_key("padded.der");
      } catch (const CryptoError& error) {
        message = error.what();
      }
    });
    EXPECT_EQ(printed, "") << size;
    EXPECT_EQ(message,
              "the key file 'padded.der' holds no RSA key in DER: it is larger than any RSA key "
              "(more than 65536 bytes)")
        << size;
  }
}

}  // namespace
}  // namespace trelmovane
