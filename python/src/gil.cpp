#include "gil.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace trelmovane::python {
namespace {

namespace py = pybind11;

struct ExitState {
  std::mutex mutex;
  std::condition_variable came_back;
  int away = 0;  // threads that released the GIL and will ask for it back
  bool exiting = false;
  std::thread::id exiting_thread;
};

// Never destroyed: parked threads still refer to it while the process exits.
ExitState& exit_state() {
  static auto* state = new ExitState();
  return *state;
}

bool must_park(const ExitState& state) {
  return state.exiting && std::this_thread::get_id() != state.exiting_thread;
}

[[noreturn]] void park() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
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

GilReleased::GilReleased() {
  ExitState& state = exit_state();
  std::unique_lock lock(state.mutex);
  const bool parks = must_park(state);
  if (!parks) ++state.away;
  lock.unlock();
  state_ = PyEval_SaveThread();
  if (parks) park();
}

GilReleased::~GilReleased() {
  ExitState& state = exit_state();
  {
    std::unique_lock lock(state.mutex);
    if (must_park(state)) {
      --state.away;
      state.came_back.notify_all();
      lock.unlock();
      park();
    }
  }
  PyEval_RestoreThread(state_);
  const std::lock_guard lock(state.mutex);
  --state.away;
  state.came_back.notify_all();
}

void take_part_in_interpreter_exit() {
  py::module_::import("atexit").attr("register")(
      py::cpp_function(&wait_for_calls_away_from_python));
}

}  // namespace trelmovane::python
