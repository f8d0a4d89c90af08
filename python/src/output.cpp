// What the library says, where a Python program looks for it: the lines that
// it prints go to sys.stdout, so that contextlib.redirect_stdout and pytest's
// capture see them in order with what Python prints; the records of its
// process log go to the logger "trelmovane" of Python's logging.
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <trelmovane/host.hpp>
#include <utility>

#include "module.hpp"

namespace trelmovane::python {
namespace {

// The text of the library's UTF-8 `bytes`; what is not UTF-8 (a stored text
// can be anything) is shown as U+FFFD rather than refused.
py::str text_of(std::string_view bytes) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace"));
}

void write_to_sys_stdout(std::string_view line) {
  py::gil_scoped_acquire gil;
  const py::object out = py::module_::import("sys").attr("stdout");
  if (out.is_none()) return;  // as print() does without an output
  std::string whole(line);
  whole.push_back('\n');
  const py::str text = text_of(whole);
  try {
    out.attr("write")(text);
    out.attr("flush")();
  } catch (py::error_already_set& error) {
    // Ctrl-C or sys.exit() while the output is blocked: the caller's to see
    // as raised, as print() lets them through.
    if (!error.matches(PyExc_Exception)) throw;
    error.discard_as_unraisable("trelmovane: writing a line to sys.stdout");
    throw std::system_error(EIO, std::generic_category(), "cannot write a line to sys.stdout");
  }
}

// logging's level for a level of spdlog.
int logging_level(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return 10;  // logging.DEBUG
    case spdlog::level::info:
      return 20;  // logging.INFO
    case spdlog::level::warn:
      return 30;  // logging.WARNING
    case spdlog::level::err:
      return 40;  // logging.ERROR
    default:
      return 50;  // logging.CRITICAL
  }
}

// Ctrl-C or sys.exit() raised by a logging handler, on its way to the caller
// of the operation that logged, as print() and the lines of sys.stdout let
// them through. No std::exception: spdlog swallows those, and passes any
// other exception on.
struct PassedInterruption {
  py::error_already_set error;
};

// Set while a PassedInterruption leaves the sink, for the logger's error
// handler, which spdlog calls on its way.
thread_local bool passing_interruption = false;

void report_logger_error(const std::string& message) {
  if (std::exchange(passing_interruption, false)) return;
  std::fprintf(stderr, "trelmovane: the process log failed: %s\n", message.c_str());
}

void translate_passed_interruption(std::exception_ptr thrown) {
  try {
    if (thrown) std::rethrow_exception(thrown);
  } catch (PassedInterruption& interruption) {
    interruption.error.restore();
  }
}

// Hands each record to the logger "trelmovane", which decides by its level
// and handlers what becomes of it. The interpreter lock orders the records of
// several threads, so the sink needs no lock of its own.
class PythonLogging final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  // From then on the records are dropped, as logging drops them once shut
  // down at exit: no thread may enter an interpreter that has gone.
  void close() { open_.store(false); }

 protected:
  void sink_it_(const spdlog::details::log_msg& record) override {
    if (!open_.load()) return;
    py::gil_scoped_acquire gil;
    try {
      py::module_::import("logging")
          .attr("getLogger")("trelmovane")
          .attr("log")(logging_level(record.level),
                       text_of(std::string_view(record.payload.data(), record.payload.size())));
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_Exception)) {
        passing_interruption = true;
        throw PassedInterruption{std::move(error)};
      }
      // spdlog would only print it: the interpreter shows it better.
      error.discard_as_unraisable("trelmovane: passing a log record to logging");
    }
  }
  void flush_() override {}

 private:
  std::atomic<bool> open_{true};
};

void on_exit(std::function<void()> action) {
  py::module_::import("atexit").attr("register")(py::cpp_function(std::move(action)));
}

}  // namespace

void route_output_to_sys_stdout() {
  host::set_line_hook(&write_to_sys_stdout);
  // After the interpreter has gone, nothing can be written through it.
  on_exit([] { host::set_line_hook(nullptr); });
}

void route_log_to_logging() {
  auto sink = std::make_shared<PythonLogging>();
  auto logger = std::make_shared<spdlog::logger>("trelmovane", sink);
  // logging chooses which records it keeps.
  logger->set_level(spdlog::level::trace);
  logger->set_error_handler(&report_logger_error);
  py::register_exception_translator(&translate_passed_interruption);
  spdlog::set_default_logger(std::move(logger));
  on_exit([sink] { sink->close(); });
}

}  // namespace trelmovane::python
