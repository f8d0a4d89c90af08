/*
 * Runs the lookup of the public address against loopback responders with scripted answers, and
 * checks the address, the printed text and the request. address_from_answer is tested on text
 * alone and receive_answer on its exceptions, while discover_public_ip has to turn those
 * exceptions into printed advice and 127.0.0.1. An answer that arrives intact but lacks a single
 * marker gives the same address without printing anything.
 */
#include "util/ip_responder.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/full_disk.hpp"
#include "support/loopback_responder.hpp"
#include "support/node_folder.hpp"
#include "trelmovane/errors.hpp"

namespace trelmovane::detail {
namespace {

using namespace std::chrono_literals;

using testing::LoopbackResponder;

// The address leaves the lambda by reference, because capture_stdout returns what was printed. A
// null `printed` drops that text.
std::string discover(const IpResponder& responder, std::string* printed = nullptr) {
  std::string address;
  const std::string out = testing::capture_stdout([&] { address = discover_public_ip(responder); });
  if (printed != nullptr) *printed = out;
  return address;
}

constexpr const char* kFailure =
    "Could not connect to IP responder, please configure your public IP:PORT manually\n";

TEST(IpResponder, SendsExactlyTheRequestAndTakesWhatFollowsTheMarker) {
  LoopbackResponder server({"HTTP/1.1 200 OK\r\n\r\n<p>VORNALE_IP_RESPONDER:203.0.113.7"});
  std::string printed;
  EXPECT_EQ(discover(server.responder(), &printed), "203.0.113.7");
  EXPECT_EQ(printed, "");
  EXPECT_EQ(
      server.request(),
      "GET /ip_responder.php HTTP/1.1\r\nHost: responder.example\r\nAccept: text/html\r\n\r\n");
}

TEST(IpResponder, AnswersWithoutExactlyOneMarkerGiveTheFallbackSilently) {
  struct Case {
    const char* answer;
    const char* address;
  };
  // What follows the marker is taken untouched, spaces and line ends included. A marker at the
  // very end therefore gives an empty address, not the fallback.
  const Case cases[] = {
      {"no marker here", "127.0.0.1"},
      {"VORNALE_IP_RESPONDER:1.1.1.1 VORNALE_IP_RESPONDER:2.2.2.2", "127.0.0.1"},
      {"x VORNALE_IP_RESPONDER:", ""},
      {"VORNALE_IP_RESPONDER:8.8.4.4\n", "8.8.4.4\n"},
      {"VORNALE_IP_RESPONDER: 1.2.3.4 ", " 1.2.3.4 "},
  };
  for (const Case& c : cases) EXPECT_EQ(address_from_answer(c.answer), c.address) << c.answer;
}

TEST(IpResponder, AnEmptyAnswerGivesTheFallbackSilently) {
  LoopbackResponder closes_at_once({});
  std::string printed;
  EXPECT_EQ(discover(closes_at_once.responder(), &printed), "127.0.0.1");
  EXPECT_EQ(printed, "");
}

TEST(IpResponder, OnlyTheFirstReceiveCounts) {
  // The pause keeps the two parts from arriving together, so the first receive sees the headers
  // without the marker.
  LoopbackResponder server({"HTTP/1.1 200 OK\r\n\r\n", "VORNALE_IP_RESPONDER:1.2.3.4"}, 300ms);
  std::string printed;
  EXPECT_EQ(discover(server.responder(), &printed), "127.0.0.1");
  EXPECT_EQ(printed, "");
}

TEST(IpResponder, FailuresPrintTheAdviceAndGiveTheFallback) {
  {
    // The byte 0xff never occurs in UTF-8, so the answer is refused although it holds one marker
    // and an address.
    LoopbackResponder not_utf8({"VORNALE_IP_RESPONDER:1.2.3.4\xff"});
    std::string printed;
    EXPECT_EQ(discover(not_utf8.responder(), &printed), "127.0.0.1");
    EXPECT_EQ(printed, kFailure);
  }
  std::string printed;
  // The top-level domain "invalid" is reserved and does not resolve, so this fails before any
  // connection.
  EXPECT_EQ(discover({"host.invalid", 80, "host.invalid", 500ms}, &printed), "127.0.0.1");
  EXPECT_EQ(printed, kFailure);
}

TEST(IpResponder, FailuresOfTheExchangeAreLibraryErrors) {
  LoopbackResponder not_utf8({"VORNALE_IP_RESPONDER:1.2.3.4\xff"});
  EXPECT_THROW(receive_answer(not_utf8.responder()), FormatError);
  LoopbackResponder silent({"", "VORNALE_IP_RESPONDER:1.2.3.4"}, 500ms);
  // The limit of 100 ms runs out well before the pause of 500 ms ends.
  EXPECT_THROW(receive_answer(silent.responder(100ms)), NetworkError);
  EXPECT_THROW(receive_answer({"host.invalid", 80, "host.invalid", 500ms}), NetworkError);
}

TEST(IpResponder, AResponderThatKeepsSilentRunsIntoTheTimeLimit) {
  // Takes the connection and the request, then answers nothing for longer
  // than the limit.
  LoopbackResponder silent({""}, 1000ms);
  std::string printed;
  EXPECT_EQ(discover(silent.responder(200ms), &printed), "127.0.0.1");
  EXPECT_EQ(printed, kFailure);
}

// Name servers that never answer hold a resolution for the resolver's own
// time-outs, seconds per server and attempt; the exchange keeps its limit.
TEST(IpResponder, SilentNameServersEndWithinTheTimeLimit) {
  // The lambda reports its outcome as a number, which is checked outside: 0 is success, 2 and 3
  // tell the failures apart. No value at all means the setup was not possible, and the test is
  // skipped.
  const std::optional<int> outcome = testing::with_silent_name_server([] {
    const auto start = std::chrono::steady_clock::now();
    std::string printed;
    const std::string address = discover({"responder.example.net", 80, "x", 300ms}, &printed);
    const auto took = std::chrono::steady_clock::now() - start;
    if (address != "127.0.0.1" || printed != kFailure) return 2;
    // Ten times the limit of 300 ms, which leaves room for a slow machine.
    return took < 3s ? 0 : 3;
  });
  if (!outcome) GTEST_SKIP() << "no private network namespace";
  EXPECT_EQ(*outcome, 0) << "2: another outcome than the fallback, 3: the time limit was not kept";
}

}  // namespace
}  // namespace trelmovane::detail
