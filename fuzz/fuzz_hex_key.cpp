// Hex key text as it is read from the rsa table or a key file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"
#include "trelmovane/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const trelmovane::fuzzing::OpenSslThreadScope openssl_thread;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const trelmovane::rsa_helper::Key key = trelmovane::rsa_helper::import_hex_key(text);
    (void)trelmovane::rsa_helper::public_key_hex(key);
  } catch (const trelmovane::FormatError&) {
  } catch (const trelmovane::CryptoError&) {
  }
  return 0;
}
