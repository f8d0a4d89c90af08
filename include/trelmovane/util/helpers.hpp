// Small utilities of the node: public address discovery.
#ifndef TRELMOVANE_UTIL_HELPERS_HPP
#define TRELMOVANE_UTIL_HELPERS_HPP

#include <string>

namespace trelmovane::helpers {

// Asks the IP responder (the project's configured host, port 80) for this
// node's public IPv4 address: one HTTP/1.1 GET of "/ip_responder.php", one
// receive of at most 4096 bytes. Returns everything after the marker
// "VORNALE_IP_RESPONDER:" unchanged when the answer holds the marker exactly
// once, and "127.0.0.1" otherwise. When the responder cannot be reached, does
// not answer within the time limit or answers with bytes that are not UTF-8,
// prints "Could not connect to IP responder, please configure your public
// IP:PORT manually" and returns "127.0.0.1". Never throws for network failures.
std::string get_public_ip();

}  // namespace trelmovane::helpers

#endif  // TRELMOVANE_UTIL_HELPERS_HPP
