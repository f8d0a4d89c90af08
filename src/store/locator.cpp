/*
 * Resolves local paths against a base directory, which is the executable's own folder unless a
 * caller has set another; a mutex guards that choice.
 */
#include "trelmovane/store/locator.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/platform.hpp"

namespace trelmovane::locator {
namespace {

struct Override {
  std::mutex mutex;
  std::optional<std::filesystem::path> directory;
};

// Built on first call, so it is ready even for code that runs during static initialization.
Override& override_directory() {
  static Override instance;
  return instance;
}

}  // namespace

std::string module_path() {
  {
    Override& chosen = override_directory();
    std::lock_guard lock(chosen.mutex);
    if (chosen.directory) return platform::utf8_of(*chosen.directory);
  }
  // The executable does not move while it runs, so its directory is read once.
  static const std::string directory = platform::utf8_of(platform::executable_path().parent_path());
  return directory;
}

// An empty path drops the override, and module_path falls back to the executable's folder.
void set_module_path(const std::filesystem::path& directory) {
  Override& chosen = override_directory();
  std::lock_guard lock(chosen.mutex);
  if (directory.empty()) {
    chosen.directory.reset();
  } else {
    chosen.directory = directory;
  }
}

// An absolute local_path replaces the base directory, as the path operator / defines.
std::string create_path(std::string_view local_path) {
  std::string joined = platform::utf8_of(platform::path_from_utf8(module_path()) /
                                         platform::path_from_utf8(local_path));
  std::replace(joined.begin(), joined.end(), '\\', '/');
  return joined;
}

}  // namespace trelmovane::locator
