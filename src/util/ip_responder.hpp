// The exchange with an IP responder, with its address as parameters, so that
// it can be pointed at a server of one's own.
#ifndef TRELMOVANE_SRC_UTIL_IP_RESPONDER_HPP
#define TRELMOVANE_SRC_UTIL_IP_RESPONDER_HPP

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace trelmovane::detail {

struct IpResponder {
  std::string host;  // resolved to an IPv4 address
  std::uint16_t port;
  std::string domain;                    // sent in the Host header
  std::chrono::milliseconds time_limit;  // for connecting and for the receive
};

// The responder of this build: TRELMOVANE_IP_RESPONDER_HOST and _DOMAIN, port 80.
IpResponder configured_ip_responder();

// The request sent to the responder, CR LF line ends, no body.
std::string ip_responder_request(std::string_view domain);

// The address in an answer: what follows the marker when it occurs exactly
// once, else "127.0.0.1".
std::string address_from_answer(std::string_view answer);

// Sends the request and performs one receive of at most 4096 bytes. Throws
// NetworkError when the host name does not resolve or the time limit runs
// out, FormatError for an answer that is not UTF-8, and std::system_error
// when the connection fails.
std::string receive_answer(const IpResponder& responder);

// The whole discovery against `responder`: the address from its answer, or
// "127.0.0.1" after printing "Could not connect to IP responder, please
// configure your public IP:PORT manually" when the exchange fails.
std::string discover_public_ip(const IpResponder& responder);

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_UTIL_IP_RESPONDER_HPP
