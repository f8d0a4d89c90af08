// Where the node's program files live.
//
// The program directory is the directory of the running executable. Every
// file opened as a database (the node database, address translation files) is
// taken relative to it, whatever the working directory is.
#ifndef TRELMOVANE_STORE_LOCATOR_HPP
#define TRELMOVANE_STORE_LOCATOR_HPP

#include <filesystem>
#include <string>
#include <string_view>

namespace trelmovane::locator {

// The program directory as text: the directory of the running executable
// (/proc/self/exe on Linux, GetModuleFileNameW on Windows), or the directory
// given to set_module_path. Throws std::system_error when the executable's
// path cannot be read.
std::string module_path();

// Makes `directory` the program directory for every later call, in place of
// the executable's directory. For programs that embed the library with their
// files elsewhere, and for tests. Call it before other threads use the
// library. An empty path restores the executable's directory.
void set_module_path(const std::filesystem::path& directory);

// The program directory joined with `local_path` by the platform's separator,
// with every backslash then replaced by a forward slash. An absolute
// `local_path` replaces the directory, as in ordinary path joining:
//   create_path("data/local/") ⇒ "<program directory>/data/local/"
std::string create_path(std::string_view local_path);

}  // namespace trelmovane::locator

#endif  // TRELMOVANE_STORE_LOCATOR_HPP
