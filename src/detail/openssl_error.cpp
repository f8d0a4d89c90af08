#include "detail/openssl_error.hpp"

#include <openssl/err.h>

#include <cerrno>
#include <new>
#include <string>

#include "trelmovane/errors.hpp"

namespace trelmovane::detail {
namespace {

struct QueuedErrors {
  std::string reasons;  // "; " between two
  bool out_of_memory = false;
};

QueuedErrors drain_error_queue() {
  QueuedErrors errors;
  while (const unsigned long code = ERR_get_error()) {
    errors.out_of_memory = errors.out_of_memory || ERR_GET_REASON(code) == ERR_R_MALLOC_FAILURE;
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!errors.reasons.empty()) errors.reasons += "; ";
    errors.reasons += buffer;
  }
  return errors;
}

}  // namespace

void throw_crypto_error(std::string_view what) {
  const int system_error = errno;
  const QueuedErrors errors = drain_error_queue();
  // Out of memory, OpenSSL often records no reason at all (from 3.2 on it
  // records none for a failed allocation, and before, recording one may itself
  // fail); the failed allocation's errno tells. It is no fault of the key or
  // the data, so it is not reported as one.
  if (errors.out_of_memory || (errors.reasons.empty() && system_error == ENOMEM)) {
    throw std::bad_alloc();
  }
  throw CryptoError(std::string(what) + ": " +
                    (errors.reasons.empty() ? "no reason given" : errors.reasons));
}

}  // namespace trelmovane::detail
