// Captures what the node writes to its process log (spdlog's default logger).
#ifndef TRELMOVANE_TESTS_EXCHANGE_LOG_CAPTURE_HPP
#define TRELMOVANE_TESTS_EXCHANGE_LOG_CAPTURE_HPP

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>

namespace trelmovane::testing {

// Replaces spdlog's default logger while it lives; lines() gives what was
// logged, one "<level> <text>" line per message.
class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>(
        "capture", std::make_shared<spdlog::sinks::ostream_sink_st>(stream_));
    // With "\n" as line end on every system (spdlog ends lines with "\r\n" on
    // Windows by default).
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%l %v", spdlog::pattern_time_type::local, "\n"));
    spdlog::set_default_logger(std::move(logger));
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { spdlog::set_default_logger(previous_); }

  std::string lines() const { return stream_.str(); }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::ostringstream stream_;
};

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_EXCHANGE_LOG_CAPTURE_HPP
