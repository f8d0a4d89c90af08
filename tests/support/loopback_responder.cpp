#include "support/loopback_responder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace trelmovane::testing {

LoopbackResponder::LoopbackResponder(std::vector<std::string> pieces,
                                     std::chrono::milliseconds pause, Ending ending)
    : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 1) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot start the loopback responder");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread(
      [this, pieces = std::move(pieces), pause, ending] { serve(pieces, pause, ending); });
}

LoopbackResponder::~LoopbackResponder() {
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

detail::IpResponder LoopbackResponder::responder(std::chrono::milliseconds limit) const {
  return {"127.0.0.1", port_, "responder.example", limit};
}

void LoopbackResponder::serve(const std::vector<std::string>& pieces,
                              std::chrono::milliseconds pause, Ending ending) {
  const int client = ::accept(listener_, nullptr, nullptr);
  if (client < 0) return;
  char buffer[1024];
  while (request_.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request_.append(buffer, static_cast<std::size_t>(got));
  }
  for (const std::string& piece : pieces) {
    ::send(client, piece.data(), piece.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(pause);
  }
  if (ending == Ending::reset) {
    // Closing with a zero linger time sends a reset instead of the orderly end.
    const linger abort{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  ::close(client);
}

}  // namespace trelmovane::testing
