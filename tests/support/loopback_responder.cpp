#include "support/loopback_responder.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <stdexcept>

namespace trelmovane::testing {

namespace {

// How long one send may wait for the client to read. A client that has taken
// what it wants closes with the rest of a flood unread; wine does not end a
// blocking send when the other end goes, so without a limit the thread (and
// the destructor that joins it) would wait for good.
constexpr int kSendLimitSeconds = 5;

#ifdef _WIN32
using Length = int;
constexpr int kNoSignal = 0;
void close_socket(std::intptr_t socket) { ::closesocket(static_cast<SOCKET>(socket)); }
void limit_sends(SOCKET socket) {
  const DWORD milliseconds = kSendLimitSeconds * 1000;
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&milliseconds),
               sizeof milliseconds);
}
std::intptr_t open_socket() {
  // The library has started Winsock only if it has connected somewhere.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started ? static_cast<std::intptr_t>(::socket(AF_INET, SOCK_STREAM, 0)) : -1;
}
#else
using Length = socklen_t;
constexpr int kNoSignal = MSG_NOSIGNAL;
void close_socket(std::intptr_t socket) { ::close(static_cast<int>(socket)); }
std::intptr_t open_socket() { return ::socket(AF_INET, SOCK_STREAM, 0); }
void limit_sends(int socket) {
  const timeval limit{kSendLimitSeconds, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}
#endif

using Socket = decltype(::socket(0, 0, 0));

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

LoopbackResponder::LoopbackResponder(std::vector<std::string> pieces,
                                     std::chrono::milliseconds pause, Ending ending)
    : listener_(open_socket()) {
  sockaddr_in address = loopback(0);
  Length length = sizeof address;
  const auto listener = static_cast<Socket>(listener_);
  // Room in the queue for the client and for the destructor's own connection.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close_socket(listener_);
    throw std::runtime_error("cannot start the loopback responder");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread(
      [this, pieces = std::move(pieces), pause, ending] { serve(pieces, pause, ending); });
}

// A client that gave up before it connected leaves the thread waiting in
// accept, which neither a shutdown nor a close of the listener ends on every
// system (wine ends it with neither). A connection of our own always does: the
// thread sees its end at once and stops.
LoopbackResponder::~LoopbackResponder() {
  stopping_ = true;
  const std::intptr_t waker = open_socket();
  const sockaddr_in address = loopback(port_);
  (void)::connect(static_cast<Socket>(waker), reinterpret_cast<const sockaddr*>(&address),
                  sizeof address);
  close_socket(waker);
  thread_.join();
  close_socket(listener_);
}

detail::IpResponder LoopbackResponder::responder(std::chrono::milliseconds limit) const {
  return {"127.0.0.1", port_, "responder.example", limit};
}

void LoopbackResponder::serve(const std::vector<std::string>& pieces,
                              std::chrono::milliseconds pause, Ending ending) {
  const auto client = ::accept(static_cast<Socket>(listener_), nullptr, nullptr);
  if (static_cast<std::intptr_t>(client) < 0) return;
  if (stopping_) {
    close_socket(static_cast<std::intptr_t>(client));
    return;
  }
  limit_sends(client);
  char buffer[1024];
  while (request_.find("\r\n\r\n") == std::string::npos) {
    const auto got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request_.append(buffer, static_cast<std::size_t>(got));
  }
  for (const std::string& piece : pieces) {
    ::send(client, piece.data(), static_cast<int>(piece.size()), kNoSignal);
    std::this_thread::sleep_for(pause);
  }
  if (ending == Ending::reset) {
    // Closing with a zero linger time sends a reset instead of the orderly end.
    const linger abort{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                 sizeof abort);
  }
  close_socket(static_cast<std::intptr_t>(client));
}

}  // namespace trelmovane::testing
