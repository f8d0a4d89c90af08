#include "gil.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace trelmovane::python {
namespace {

namespace py = pybind11;

struct ExitState {
  std::mutex mutex;
  std::condition_variable came_back;
  int away = 0;  // calls that released the GIL and will ask for it back
  bool exiting = false;
  std::thread::id exiting_thread;
};

// The calls of this thread that count in ExitState::away. More than one when
// a call's line or log record reaches Python (sys.stdout, a logging handler)
// and Python calls the module again from there. Such a nested call neither
// parks nor is parked at the exit: its thread stays counted through the outer
// call, so the exit keeps waiting, and a nested call that parked would keep
// what its Python caller holds (a handler's lock, which other threads counted
// as away wait for) for good. The outermost call parks once it returns.
thread_local int calls_away = 0;

// Never destroyed: parked threads still refer to it while the process exits.
ExitState& exit_state() {
  static auto* state = new ExitState();
  return *state;
}

// Whether a call of this thread parks once the exit has begun: only one that
// is not nested in another (see calls_away), `own` being this call's part of
// calls_away.
bool must_park(const ExitState& state, int own) {
  return state.exiting && std::this_thread::get_id() != state.exiting_thread && calls_away == own;
}

[[noreturn]] void park() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Parks this thread for good, with `lock` on the exit state held: its call
// will not come back, so it is waited for no longer.
[[noreturn]] void park_for_good(ExitState& state, std::unique_lock<std::mutex>& lock) {
  state.away -= std::exchange(calls_away, 0);
  state.came_back.notify_all();
  lock.unlock();
  park();
}

// Called by atexit with the GIL held. The GIL is released for the wait, so that
// the threads on their way back can take it.
void wait_for_calls_away_from_python() {
  ExitState& state = exit_state();
  const py::gil_scoped_release released;
  std::unique_lock lock(state.mutex);
  state.exiting = true;
  state.exiting_thread = std::this_thread::get_id();
  state.came_back.wait(lock, [&] { return state.away == 0; });
}

}  // namespace

GilReleased::GilReleased(Awaited awaited) {
  ExitState& state = exit_state();
  std::unique_lock lock(state.mutex);
  const bool parks = must_park(state, 0);
  counted_ = !parks && awaited == Awaited::yes;
  if (counted_) {
    ++state.away;
    ++calls_away;
  }
  lock.unlock();
  state_ = PyEval_SaveThread();
  if (parks) {
    lock.lock();
    park_for_good(state, lock);
  }
}

GilReleased::~GilReleased() {
  ExitState& state = exit_state();
  std::unique_lock lock(state.mutex);
  if (must_park(state, counted_ ? 1 : 0)) park_for_good(state, lock);
  // A call that was not awaited counts from here on: the exit, once begun,
  // waits until it has the GIL back.
  if (!counted_) {
    ++state.away;
    ++calls_away;
  }
  lock.unlock();
  PyEval_RestoreThread(state_);
  lock.lock();
  --state.away;
  --calls_away;
  state.came_back.notify_all();
}

void take_part_in_interpreter_exit() {
  py::module_::import("atexit").attr("register")(
      py::cpp_function(&wait_for_calls_away_from_python));
}

}  // namespace trelmovane::python
