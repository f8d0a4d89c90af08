#include "trelmovane/host.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "detail/console.hpp"

namespace trelmovane {
namespace {

// The host's line hook; none for standard output. A printing thread takes a
// reference to the hook and calls it outside the lock, so that a hook that
// waits (the Python module's waits for the interpreter) holds up no other
// thread's line, and a hook replaced meanwhile lives until its line is done.
// Never destroyed: threads may still print while the process exits.
struct HookSlot {
  std::mutex mutex;
  std::shared_ptr<const host::LineHook> hook;
};

HookSlot& hook_slot() {
  static auto* slot = new HookSlot();
  return *slot;
}

std::atomic<bool> raise_fatal_conditions{false};

}  // namespace

namespace host {

LineHook set_line_hook(LineHook hook) {
  auto replacement = hook ? std::make_shared<const LineHook>(std::move(hook)) : nullptr;
  HookSlot& slot = hook_slot();
  std::shared_ptr<const LineHook> replaced;
  {
    const std::lock_guard lock(slot.mutex);
    replaced = std::exchange(slot.hook, std::move(replacement));
  }
  return replaced ? *replaced : LineHook();
}

void set_fatal_conditions(FatalConditions choice) noexcept {
  raise_fatal_conditions.store(choice == FatalConditions::raise);
}

}  // namespace host

namespace detail {

std::shared_ptr<const host::LineHook> current_line_hook() {
  HookSlot& slot = hook_slot();
  const std::lock_guard lock(slot.mutex);
  return slot.hook;
}

bool fatal_conditions_raised() noexcept { return raise_fatal_conditions.load(); }

}  // namespace detail
}  // namespace trelmovane
