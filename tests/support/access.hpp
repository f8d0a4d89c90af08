// Who may use a file, as the node's files are checked: the private key files
// and the database must be the owner's alone, other files get what the system
// gives new files.
#ifndef TRELMOVANE_TESTS_SUPPORT_ACCESS_HPP
#define TRELMOVANE_TESTS_SUPPORT_ACCESS_HPP

#include <filesystem>
#include <string>

namespace trelmovane::testing {

// Empty when only the owner may use `path`, else what grants more (or what
// could not be read). On Linux: the mode is read and write for the owner and
// nothing for group and others. On Windows: the access list, read back from
// the system, has one entry, which allows the current user, and it inherits
// nothing from the folder.
std::string owner_only_access(const std::filesystem::path& path);

// Empty when `path` has the access that a new file gets (the process umask
// taken from 0666 on Linux; on Windows what the folder passes on, that is an
// access list that is not protected from inheritance), else what it has.
std::string default_access(const std::filesystem::path& path);

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_SUPPORT_ACCESS_HPP
