// The TCP client, over the system's resolver and socket calls.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/platform.hpp"
#include "platform/primitives.hpp"
#include "trelmovane/errors.hpp"

namespace trelmovane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The outcome of one name resolution, shared by the waiting caller and the
// thread that resolves: whichever lets go last frees it.
struct Resolution {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  detail::Resolved resolved;
};

// The system's resolver has no time limit of its own: with name servers that
// do not answer it waits their time-outs (several seconds per server and
// attempt). It runs on a thread of its own, and the caller waits for it until
// `deadline` only; a resolution still running then is left to end by itself.
detail::Ipv4Endpoint resolve(const std::string& host, std::uint16_t port,
                             Clock::time_point deadline) {
  auto resolution = std::make_shared<Resolution>();
  std::thread([resolution, host, port] {
    detail::Resolved resolved = detail::resolve_blocking(host, port);
    const std::lock_guard lock(resolution->mutex);
    resolution->resolved = std::move(resolved);
    resolution->done = true;
    resolution->finished.notify_one();
  }).detach();
  std::unique_lock lock(resolution->mutex);
  if (!resolution->finished.wait_until(lock, deadline, [&] { return resolution->done; })) {
    throw NetworkError("cannot resolve " + host + ": the name servers did not answer in time");
  }
  if (!resolution->resolved.found) {
    throw NetworkError("cannot resolve " + host + ": " + resolution->resolved.reason);
  }
  return resolution->resolved.endpoint;
}

// Waits until the socket is ready for `wait`; throws when `deadline` passes.
void wait_for(const detail::OwnedSocket& socket, detail::SocketWait wait,
              Clock::time_point deadline) {
  if (!detail::wait_socket(socket.get(), wait, deadline)) {
    throw NetworkError("the server did not answer in time");
  }
}

detail::OwnedSocket connect_within(const detail::Ipv4Endpoint& endpoint,
                                   Clock::time_point deadline) {
  detail::StartedConnection started = detail::start_connection(endpoint);
  if (!started.connected) {
    wait_for(started.socket, detail::SocketWait::connect, deadline);
    detail::check_connection(started.socket.get());
  }
  return std::move(started.socket);
}

}  // namespace

struct TcpConnection::State {
  detail::OwnedSocket socket;
  Clock::time_point deadline;
};

TcpConnection::TcpConnection(const std::string& host, std::uint16_t port,
                             std::chrono::milliseconds time_limit) {
  const Clock::time_point deadline = Clock::now() + time_limit;
  detail::start_sockets();
  const detail::Ipv4Endpoint endpoint = resolve(host, port, deadline);
  state_ = std::make_unique<State>(State{connect_within(endpoint, deadline), deadline});
}

TcpConnection::~TcpConnection() = default;

void TcpConnection::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    wait_for(state_->socket, detail::SocketWait::write, state_->deadline);
    bytes.remove_prefix(detail::send_some(state_->socket.get(), bytes));
  }
}

std::string TcpConnection::receive_once(std::size_t limit) {
  wait_for(state_->socket, detail::SocketWait::read, state_->deadline);
  std::string buffer(limit, '\0');
  buffer.resize(detail::receive_some(state_->socket.get(), buffer));
  return buffer;
}

}  // namespace trelmovane::platform
