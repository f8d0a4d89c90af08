#include <gtest/gtest.h>
#ifndef _WIN32
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <new>
#include <vector>

#include "support/child.hpp"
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

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// What generate_rsa_keypair ends with in a child process whose address space
// may not grow beyond what it holds: "out of memory" for std::bad_alloc, the
// message of any other exception, or "generated".
std::string keygen_without_memory() {
  const auto work = [] {
    ::malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    const rlim_t size = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{size, RLIM_INFINITY};
    // The heap's free space is taken too, but for 16 KiB: enough for the
    // line the generation prints, far too little for the generation.
    std::vector<void*> taken;
    taken.reserve(1 << 20);
    try {
      if (::setrlimit(RLIMIT_AS, &limit) != 0) return std::string("setrlimit failed");
      std::vector<void*> spare;
      for (std::size_t block = 1 << 20; block >= 16; block /= 2) {
        while (taken.size() < taken.capacity()) {
          void* memory = std::malloc(block);
          if (memory == nullptr) break;
          (block == 4096 && spare.size() < 4 ? spare : taken).push_back(memory);
        }
      }
      for (void* memory : spare) std::free(memory);
      rsa_helper::generate_rsa_keypair(1024);
      return std::string("generated");
    } catch (const std::bad_alloc&) {
      return std::string("out of memory");
    }
  };
  const testing::ChildResult result = testing::run_child(work, {.drop_output = true});
  return result.report;
}
#endif

// Out of memory, OpenSSL often gives no reason: the key generation then
// ends with std::bad_alloc, not with "no reason given".
TEST(GenerateRsaKeypair, RunningOutOfMemoryIsSaidSo) {
  TRELMOVANE_SKIP_ON_WINDOWS("limits the address space with setrlimit in a child made by fork");
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the test allows";
#elif !defined(_WIN32)
  EXPECT_EQ(keygen_without_memory(), "out of memory");
#endif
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
