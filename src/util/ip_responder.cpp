#include "util/ip_responder.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "detail/console.hpp"
#include "trelmovane/errors.hpp"
#include "util/text.hpp"

namespace trelmovane::detail {
namespace {

constexpr std::string_view kMarker = "VORNALE_IP_RESPONDER:";
constexpr std::size_t kReceiveLimit = 4096;
constexpr std::chrono::seconds kTimeLimit{5};

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { ::close(fd_); }
  int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

struct AddrInfoFree {
  void operator()(addrinfo* info) const noexcept { freeaddrinfo(info); }
};

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Waits until the socket is ready for `events`; throws when the time is up.
void wait_for(const Socket& socket, short events, std::chrono::milliseconds limit) {
  pollfd entry{socket.fd(), events, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) throw_errno("poll");
  if (ready == 0) throw NetworkError("the IP responder did not answer in time");
}

std::unique_ptr<addrinfo, AddrInfoFree> resolve(const IpResponder& responder) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(responder.host.c_str(), std::to_string(responder.port).c_str(),
                               &hints, &found);
  if (rc != 0) {
    throw NetworkError(std::string("cannot resolve the IP responder: ") + gai_strerror(rc));
  }
  return std::unique_ptr<addrinfo, AddrInfoFree>(found);
}

void connect_within(const Socket& socket, const addrinfo& address, std::chrono::milliseconds limit) {
  if (::connect(socket.fd(), address.ai_addr, address.ai_addrlen) == 0) return;
  if (errno != EINPROGRESS) throw_errno("connect");
  wait_for(socket, POLLOUT, limit);
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) throw_errno("getsockopt");
  if (error != 0) throw std::system_error(error, std::generic_category(), "connect");
}

void send_all(const Socket& socket, std::string_view bytes, std::chrono::milliseconds limit) {
  while (!bytes.empty()) {
    wait_for(socket, POLLOUT, limit);
    const ssize_t sent = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw_errno("send");
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

std::string receive_once(const Socket& socket, std::chrono::milliseconds limit) {
  wait_for(socket, POLLIN, limit);
  std::string buffer(kReceiveLimit, '\0');
  ssize_t received;
  do {
    received = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) throw_errno("recv");
  buffer.resize(static_cast<std::size_t>(received));
  return buffer;
}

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
  if (rest.find(kMarker) != std::string_view::npos) return "127.0.0.1";
  return std::string(rest);
}

std::string receive_answer(const IpResponder& responder) {
  const auto addresses = resolve(responder);
  const addrinfo& address = *addresses;
  Socket socket(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                         address.ai_protocol));
  connect_within(socket, address, responder.time_limit);
  send_all(socket, ip_responder_request(responder.domain), responder.time_limit);
  std::string answer = receive_once(socket, responder.time_limit);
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
