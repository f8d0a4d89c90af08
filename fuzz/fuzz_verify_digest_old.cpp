// A legacy digest text and a message from a peer, checked with
// verify_digest_old. Input: one length byte, the message, then the digest text.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"
#include "trelmovane/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const trelmovane::fuzzing::OpenSslThreadScope openssl_thread;
  using namespace trelmovane;
  static const rsa_helper::Key key = fuzzing::vector_key("rsa_pkcs1v15_sha512_2048.tsv", 2);
  fuzzing::Reader input(data, size);
  const auto message = input.sized_part();
  try {
    (void)rsa_helper::verify_digest_old(message, key, input.rest());
  } catch (const FormatError&) {
  }
  return 0;
}
