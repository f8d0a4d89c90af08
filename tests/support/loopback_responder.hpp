// An IP responder on 127.0.0.1 for tests: it takes one connection, reads the
// request header, sends its answer in the given pieces (pausing between
// them) and then closes the connection, or resets it.
#ifndef TRELMOVANE_TESTS_SUPPORT_LOOPBACK_RESPONDER_HPP
#define TRELMOVANE_TESTS_SUPPORT_LOOPBACK_RESPONDER_HPP

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "util/ip_responder.hpp"

namespace trelmovane::testing {

class LoopbackResponder {
 public:
  enum class Ending { close, reset };

  explicit LoopbackResponder(std::vector<std::string> pieces,
                             std::chrono::milliseconds pause = std::chrono::milliseconds(0),
                             Ending ending = Ending::close);
  LoopbackResponder(const LoopbackResponder&) = delete;
  LoopbackResponder& operator=(const LoopbackResponder&) = delete;
  ~LoopbackResponder();

  // This responder, with `limit` as the time limit of the exchange. The
  // default leaves a loaded machine (and wine starting its resolver) ample
  // time; tests of the limit itself give a short one.
  detail::IpResponder responder(
      std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) const;
  // The request received, once the exchange is over.
  const std::string& request() const { return request_; }

 private:
  void serve(const std::vector<std::string>& pieces, std::chrono::milliseconds pause,
             Ending ending);

  std::intptr_t listener_;  // a socket: a descriptor, or a Windows SOCKET
  std::uint16_t port_ = 0;
  std::string request_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_SUPPORT_LOOPBACK_RESPONDER_HPP
