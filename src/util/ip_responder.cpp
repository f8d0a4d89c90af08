/*
 * Asks a web server for the caller's public address in one plain HTTP exchange. discover_public_ip
 * hands the responder to receive_answer, which builds the request, sends it and receives once; the
 * answer then goes through address_from_answer. An answer without exactly one marker gives the
 * loopback address quietly, while a std::exception on the way gives it after a printed line.
 */
#include "util/ip_responder.hpp"

#include "detail/console.hpp"
#include "platform/platform.hpp"
#include "trelmovane/errors.hpp"
#include "util/text.hpp"

namespace trelmovane::detail {
namespace {

constexpr std::string_view kMarker = "VORNALE_IP_RESPONDER:";
constexpr std::size_t kReceiveLimit = 4096;
constexpr std::chrono::seconds kTimeLimit{5};

}  // namespace

IpResponder configured_ip_responder() {
  return {TRELMOVANE_IP_RESPONDER_HOST, 80, TRELMOVANE_IP_RESPONDER_DOMAIN, kTimeLimit};
}

std::string ip_responder_request(std::string_view domain) {
  std::string request = "GET /ip_responder.php HTTP/1.1\r\nHost: ";
  request.append(domain);
  request.append("\r\nAccept: text/html\r\n\r\n");
  return request;
}

std::string address_from_answer(std::string_view answer) {
  const std::size_t first = answer.find(kMarker);
  if (first == std::string_view::npos) return "127.0.0.1";
  const std::string_view rest = answer.substr(first + kMarker.size());
  // The search starts behind the first marker, so a hit here is a second one and leaves open which
  // text is meant.
  if (rest.find(kMarker) != std::string_view::npos) return "127.0.0.1";
  return std::string(rest);
}

std::string receive_answer(const IpResponder& responder) {
  platform::TcpConnection connection(responder.host, responder.port, responder.time_limit);
  connection.send_all(ip_responder_request(responder.domain));
  std::string answer = connection.receive_once(kReceiveLimit);
  if (!is_valid_utf8(answer)) throw FormatError("the IP responder's answer is not UTF-8");
  return answer;
}

std::string discover_public_ip(const IpResponder& responder) {
  try {
    return address_from_answer(receive_answer(responder));
  } catch (const std::exception&) {
    print_line("Could not connect to IP responder, please configure your public IP:PORT manually");
    return "127.0.0.1";
  }
}

}  // namespace trelmovane::detail
