/*
 * Wipes memory through OpenSSL; a null pointer is skipped.
 */
#include "detail/secret.hpp"

#include <openssl/crypto.h>

namespace trelmovane::detail {

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr) OPENSSL_cleanse(data, size);
}

}  // namespace trelmovane::detail
