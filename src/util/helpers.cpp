/*
 * Binds discovery to the responder this build is configured with.
 */
#include "trelmovane/util/helpers.hpp"

#include "util/ip_responder.hpp"

namespace trelmovane::helpers {

std::string get_public_ip() {
  return detail::discover_public_ip(detail::configured_ip_responder());
}

}  // namespace trelmovane::helpers
