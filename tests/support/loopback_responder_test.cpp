#include "support/loopback_responder.hpp"

#include <gtest/gtest.h>

namespace trelmovane::testing {
namespace {

// A client that gives up before it connects (a loaded machine, a resolver that
// is slow to start) leaves the responder waiting for a connection; its end must
// not wait for one. Were it to, the test would hang until its time-out.
TEST(LoopbackResponder, EndsWhenNoClientEverConnected) {
  { LoopbackResponder unused({"VORNALE_IP_RESPONDER:192.0.2.1"}); }
  LoopbackResponder unused_with_pauses({"a", "b"}, std::chrono::milliseconds(10));
  EXPECT_EQ(unused_with_pauses.request(), "");
}

}  // namespace
}  // namespace trelmovane::testing
