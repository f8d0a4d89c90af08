#include "trelmovane/crypto/encryption.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "crypto/vector_file.hpp"
#include "support/node_folder.hpp"
#include "util/text.hpp"

namespace trelmovane {
namespace {

using encryption::CipherHelper;
using encryption::Uint128;

Bytes sequence(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// The NIST SP 800-38A examples and the counter-carry cases (bit 64 and the
// wrap at 2^128), both ways.
TEST(CipherHelperVectors, EncryptAndDecryptThePublishedExamples) {
  for (const char* file : {"aes_ctr_sp800_38a.tsv", "aes_ctr_counter_carry.tsv"}) {
    const auto cases = testing::read_vectors(file);
    ASSERT_FALSE(cases.empty()) << file;
    for (const auto& test : cases) {
      const CipherHelper cipher(test.bytes("key"), test.bytes("initial_counter"));
      EXPECT_EQ(cipher.encrypt(test.bytes("plaintext")), test.bytes("ciphertext")) << test.name();
      EXPECT_EQ(cipher.decrypt(test.bytes("ciphertext")), test.bytes("plaintext")) << test.name();
    }
  }
}

// The keystream block j is AES(key, initial + j): a counter given as a short
// IV, or reached by starting earlier, must give the same bytes.
TEST(CipherHelper, TheCounterIsTheWholeBlockAsABigEndianInteger) {
  const Bytes key = sequence(32);
  const Bytes input = sequence(5 * 16);
  const Bytes short_iv = detail::from_hex("0102030405060708");
  const CipherHelper from_short(key, short_iv);
  EXPECT_EQ(from_short._aes_iv(), (Uint128{0, 0x0102030405060708}));
  const CipherHelper from_block(key, detail::from_hex("00000000000000000102030405060708"));
  EXPECT_EQ(from_short.encrypt(input), from_block.encrypt(input));

  // Starting two blocks later (carrying from the low into the high half)
  // lines up with the tail of a message that started earlier.
  const CipherHelper early(key, detail::from_hex("00000000000000fefffffffffffffffe"));
  const CipherHelper late(key, detail::from_hex("00000000000000ff0000000000000000"));
  EXPECT_EQ(late._aes_iv(), (Uint128{0xff, 0}));
  const Bytes early_out = early.encrypt(input);
  const Bytes late_out = late.encrypt(Bytes(input.begin() + 32, input.end()));
  EXPECT_EQ(Bytes(early_out.begin() + 32, early_out.end()), late_out);

  EXPECT_EQ(CipherHelper(key, Bytes(16, 0))._aes_iv(), (Uint128{0, 0}));
  // Zero bytes in front do not change the value, so a longer IV may still fit.
  EXPECT_EQ(CipherHelper(key, detail::from_hex("0000"
                                               "000000000000000000000000000000ab"))
                ._aes_iv(),
            (Uint128{0, 0xab}));
}

TEST(CipherHelper, EveryCallStartsAgainFromTheInitialCounter) {
  const CipherHelper cipher;
  const Bytes message = sequence(32);
  const Bytes whole = cipher.encrypt(message);
  const Bytes first = cipher.encrypt(Bytes(message.begin(), message.begin() + 16));
  const Bytes second = cipher.encrypt(Bytes(message.begin() + 16, message.end()));
  EXPECT_EQ(cipher.encrypt(message), whole);
  EXPECT_EQ(first, Bytes(whole.begin(), whole.begin() + 16));
  EXPECT_NE(second, Bytes(whole.begin() + 16, whole.end()));
  EXPECT_EQ(cipher.decrypt(whole), message);
}

TEST(CipherHelper, OutputIsAsLongAsTheInput) {
  const CipherHelper cipher;
  // Lengths around a block and around the slices the output grows by.
  for (const std::size_t length : {0u, 1u, 15u, 16u, 17u, 65535u, 65536u, 65537u, 200000u}) {
    const Bytes message = sequence(length);
    const Bytes encrypted = cipher.encrypt(message);
    EXPECT_EQ(encrypted.size(), length);
    EXPECT_EQ(CipherHelper(cipher.aes_key(), cipher.raw_iv()).decrypt(encrypted), message)
        << length;
  }
  // A 17-byte input uses two counter values: its last byte is the first byte
  // of the second block of a longer message.
  const Bytes long_out = cipher.encrypt(sequence(32));
  const Bytes short_out = cipher.encrypt(sequence(17));
  EXPECT_EQ(short_out, Bytes(long_out.begin(), long_out.begin() + 17));
}

TEST(CipherHelper, EncryptsIntoTheCallersBufferAsEncryptDoes) {
  const CipherHelper cipher;
  for (const std::size_t length : {0u, 17u, 65536u, 200000u}) {
    const Bytes message = sequence(length);
    Bytes output(length, 0xee);
    cipher.encrypt_into(message, output);
    EXPECT_EQ(output, cipher.encrypt(message)) << length;
    Bytes in_place = message;
    cipher.encrypt_into(in_place, in_place);
    EXPECT_EQ(in_place, output) << length;
  }
  Bytes short_output(15);
  EXPECT_THROW(cipher.encrypt_into(sequence(16), short_output), std::invalid_argument);
  Bytes long_output(17);
  EXPECT_THROW(cipher.encrypt_into(sequence(16), long_output), std::invalid_argument);
}

TEST(CipherHelper, WithoutAKeyDrawsAFreshAes256KeyAndIv) {
  const std::string printed = testing::capture_stdout([] {
    const CipherHelper first;
    const CipherHelper second(Bytes{}, sequence(16));  // an empty key counts as none
    EXPECT_EQ(first.aes_key().size(), 32u);
    EXPECT_EQ(first.raw_iv().size(), 16u);
    EXPECT_EQ(second.aes_key().size(), 32u);
    EXPECT_FALSE(std::ranges::equal(first.aes_key(), second.aes_key()));
    EXPECT_NE(first.raw_iv(), second.raw_iv());
    EXPECT_NE(second.raw_iv(), sequence(16)) << "an IV given without a key is ignored";
  });
  EXPECT_EQ(printed, "");
}

TEST(CipherHelper, RefusesKeysAndIvsItCannotUse) {
  EXPECT_THROW(CipherHelper(sequence(32)), std::invalid_argument);
  EXPECT_THROW(CipherHelper(sequence(32), Bytes{}), std::invalid_argument);
  EXPECT_THROW(CipherHelper(sequence(32), detail::from_hex("01"
                                                           "00000000000000000000000000000000")),
               std::invalid_argument);
  // The key length is the cipher's concern, so construction accepts it.
  for (const std::size_t length : {1u, 15u, 17u, 31u, 33u, 64u}) {
    const CipherHelper cipher(sequence(length), sequence(16));
    EXPECT_THROW(cipher.encrypt(sequence(16)), std::invalid_argument) << length;
    EXPECT_THROW(cipher.decrypt(sequence(16)), std::invalid_argument) << length;
  }
}

// The key exists once, in the object that holds it: no copy can be made, and
// a move takes it along and leaves none behind.
TEST(CipherHelper, MovesItsKeyAndCannotBeCopied) {
  EXPECT_FALSE(std::is_copy_constructible_v<CipherHelper>);
  EXPECT_FALSE(std::is_copy_assignable_v<CipherHelper>);
  EXPECT_TRUE(std::is_nothrow_move_constructible_v<CipherHelper>);
  EXPECT_TRUE(std::is_nothrow_move_assignable_v<CipherHelper>);

  CipherHelper first(sequence(32), sequence(16));
  const Bytes encrypted = first.encrypt(sequence(40));
  CipherHelper second(std::move(first));
  EXPECT_TRUE(first.aes_key().empty());  // NOLINT: the moved-from state is part of the contract
  EXPECT_THROW(first.encrypt(sequence(16)), std::invalid_argument);  // NOLINT: as above
  EXPECT_TRUE(std::ranges::equal(second.aes_key(), sequence(32)));
  CipherHelper third;
  third = std::move(second);
  EXPECT_EQ(third.decrypt(encrypted), sequence(40));
  EXPECT_EQ(third.raw_iv(), sequence(16));
}

}  // namespace
}  // namespace trelmovane
