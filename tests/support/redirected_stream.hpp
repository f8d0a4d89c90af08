// A standard stream sent to a text of its own for a while: to read what the
// library or a command printed, or to keep its lines off the terminal.
// Written without GoogleTest, so that the benchmarks use it too.
//
//   const RedirectedStream out(std::cout);
//   status::command_main(...);
//   out.text();  // what it printed
#ifndef TRELMOVANE_TESTS_SUPPORT_REDIRECTED_STREAM_HPP
#define TRELMOVANE_TESTS_SUPPORT_REDIRECTED_STREAM_HPP

#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

namespace trelmovane::testing {

// `stream` writes into this object's text while it lives; its own buffer,
// and a clear state, are put back on destruction.
class RedirectedStream {
 public:
  explicit RedirectedStream(std::ostream& stream)
      : stream_(stream), previous_(stream.rdbuf(text_.rdbuf())) {}
  RedirectedStream(const RedirectedStream&) = delete;
  RedirectedStream& operator=(const RedirectedStream&) = delete;
  ~RedirectedStream() {
    stream_.rdbuf(previous_);
    stream_.clear();
  }

  // What was written so far.
  std::string text() const { return text_.str(); }
  // Drops what was written so far, so that the text does not grow over a
  // long run.
  void clear() { text_.str({}); }

 private:
  std::ostream& stream_;
  std::ostringstream text_;
  std::streambuf* previous_;
};

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_SUPPORT_REDIRECTED_STREAM_HPP
