// Leaving the GIL for a call that waits or computes, in a way that survives
// the interpreter's exit.
//
// Python 3.11 ends a thread that asks for the GIL back once the interpreter
// has begun to finalize (a daemon thread, typically) by unwinding its stack
// with pthread_exit. Through C++ frames that unwinding ends the whole process
// (std::terminate, status 134) as soon as it meets a destructor that must not
// throw, and a daemon thread still computing without the GIL when the
// process's exit handlers run (OpenSSL's cleanup, static destructors) may meet
// freed state. So the module takes part in the exit: at Python's exit (its
// atexit callbacks, which run before the finalization) the exiting thread
// waits until every call that left the GIL has it back, and from then on any
// other thread that leaves the GIL, or has not asked for it back yet, stays
// parked without it until the process ends. No thread of the module is thus
// ever unwound, and none runs the library while the process exits, apart from
// self-contained work (a gzip) that the exit does not wait for.
#ifndef TRELMOVANE_PYTHON_GIL_HPP
#define TRELMOVANE_PYTHON_GIL_HPP

#include <pybind11/pybind11.h>

namespace trelmovane::python {

// Whether the interpreter's exit waits for a call while it runs without the
// GIL. Only work that touches nothing that the process's exit handlers free
// (zlib's gzip over the caller's bytes, say) may run on unawaited: the exit
// then does not wait for a result that it would throw away.
enum class Awaited { yes, no };

// Releases the GIL for its lifetime; made and destroyed with the GIL held,
// also as py::call_guard<GilReleased> (awaited) or py::call_guard<WorkReleased>
// (unawaited). Once the interpreter's exit has begun, a thread other than the
// exiting one never comes back from either: it parks without the GIL until
// the process ends, and is waited for no longer. A call nested in another on
// its thread (a call printed or logged into Python, which called the module
// again) runs and returns as before: its thread parks when the outer call
// returns.
class GilReleased {
 public:
  explicit GilReleased(Awaited awaited = Awaited::yes);
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;
  ~GilReleased();

 private:
  PyThreadState* state_;
  bool counted_;
};

// The GIL released for work that the interpreter's exit does not wait for
// (see Awaited::no); as a call guard.
class WorkReleased : public GilReleased {
 public:
  WorkReleased() : GilReleased(Awaited::no) {}
};

// Registers the wait of the interpreter's exit described above with Python's
// atexit; called once, at import.
void take_part_in_interpreter_exit();

}  // namespace trelmovane::python

#endif  // TRELMOVANE_PYTHON_GIL_HPP
