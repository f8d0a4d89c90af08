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
// ever unwound, and none runs the library while the process exits.
#ifndef TRELMOVANE_PYTHON_GIL_HPP
#define TRELMOVANE_PYTHON_GIL_HPP

#include <pybind11/pybind11.h>

namespace trelmovane::python {

// Releases the GIL for its lifetime; made and destroyed with the GIL held,
// also as py::call_guard<GilReleased>. Once the interpreter's exit has begun,
// a thread other than the exiting one never comes back from either: it parks
// without the GIL until the process ends.
class GilReleased {
 public:
  GilReleased();
  GilReleased(const GilReleased&) = delete;
  GilReleased& operator=(const GilReleased&) = delete;
  ~GilReleased();

 private:
  PyThreadState* state_;
};

// Registers the wait of the interpreter's exit described above with Python's
// atexit; called once, at import.
void take_part_in_interpreter_exit();

}  // namespace trelmovane::python

#endif  // TRELMOVANE_PYTHON_GIL_HPP
