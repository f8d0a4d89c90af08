// Where the setup and status commands find their node. The copies "setup" and
// "status" in a node folder take the folder of the program, as the node's
// main program does; the installed commands "trelmovane-setup" and
// "trelmovane-status" take the folder given as --node DIR, the current folder
// by default, as both program and working folder. In either form no node
// lives in a system folder (platform::system_folder_holding).
#ifndef TRELMOVANE_SRC_COMMAND_NODE_PLACE_HPP
#define TRELMOVANE_SRC_COMMAND_NODE_PLACE_HPP

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace trelmovane::command {

// How a command was started.
enum class Form {
  node_copy,  // "setup", "status": a copy in the node folder
  installed,  // "trelmovane-setup", "trelmovane-status": on the PATH
};

// The name under which the command `stem` of the form `form` speaks:
//   ("status", node_copy) ⇒ "status"     ("status", installed) ⇒ "trelmovane-status"
std::string command_name(std::string_view stem, Form form);

// Throws Error when `folder` is or lies in a system folder
// (platform::system_folder_holding), once resolved: symbolic links followed,
// "." and ".." taken away; where it does not exist, its existing part is
// resolved so. The message names both:
//   "the node folder /usr/lib/trelmovane lies in /usr, which the system's
//    packages own; a node needs a folder of its own"
void refuse_system_folder(const std::filesystem::path& folder);

// The node folder `folder`, resolved once (symbolic links followed, "." and
// ".." taken away) and checked as resolved. The caller uses what this returns
// and never `folder` again, so that a symbolic link swapped in after the check
// cannot lead elsewhere. Throws Error for a resolved folder that
// refuse_system_folder refuses, std::filesystem::filesystem_error naming
// `folder` when it is missing ("no node folder") or is no folder.
std::filesystem::path resolve_node_folder(const std::filesystem::path& folder);

// Runs `command` and returns its exit status. An error that escapes it ends
// the command with "<name>: error: <what>" on standard error (escaped, since
// messages quote stored texts and file names) and status 1, after what it
// wrote to standard output.
int run_reporting_errors(const std::string& name, const std::function<int()>& command);

}  // namespace trelmovane::command

#endif  // TRELMOVANE_SRC_COMMAND_NODE_PLACE_HPP
